// output: the companion command's standard output, gathered in a buffer and
// written in large pieces (results can run to millions of lines), and its
// messages on standard error.
//
// Every write to standard output is checked. The first failure is kept and
// nothing more is written after it; Finish and Fail report it as
// "result_classifier: write standard output: <cause>" and turn the exit
// status into 2, so a full disk or a closed pipe (with SIGPIPE ignored) never
// passes for success. SIGPIPE keeps its usual effect.
#ifndef TRC_CMD_RESULT_CLASSIFIER_OUTPUT_H_
#define TRC_CMD_RESULT_CLASSIFIER_OUTPUT_H_

#include <optional>
#include <string>
#include <string_view>

namespace result_classifier {

// Exit statuses: 0 on success, 2 on bad usage or bad input.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 2;

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { Flush(); }

  Output& operator<<(std::string_view text) {
    if (failed()) return *this;
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) Flush();
    return *this;
  }
  // Writes what is buffered to standard output; false once a write failed.
  bool Flush();
  bool failed() const { return error_.has_value(); }

  // Flushes and returns `status`, or, when a write to standard output
  // failed, reports that on standard error and returns kExitBadInput.
  int Finish(int status);
  // Flushes, complains `message` and returns kExitBadInput (reporting a
  // failed write too).
  int Fail(std::string_view message);

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::string buffer_;
  std::optional<std::string> error_;
  bool reported_ = false;
};

// "result_classifier: <text>" and a line break on standard error.
void Complain(std::string_view text);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_OUTPUT_H_

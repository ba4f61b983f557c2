// output: the companion command's standard output, gathered in a buffer and
// written in large pieces (results can run to millions of lines), and its
// messages on standard error.
#ifndef TRC_CMD_RESULT_CLASSIFIER_OUTPUT_H_
#define TRC_CMD_RESULT_CLASSIFIER_OUTPUT_H_

#include <string>
#include <string_view>

namespace result_classifier {

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { Flush(); }

  Output& operator<<(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) Flush();
    return *this;
  }
  // Writes what is buffered to standard output.
  void Flush();

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::string buffer_;
};

// "result_classifier: <text>" and a line break on standard error.
void Complain(std::string_view text);

// Exit statuses: 0 on success, 2 on bad usage or bad input.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 2;

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_OUTPUT_H_

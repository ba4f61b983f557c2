/*
 * Empties the output buffer, remembers the first write error and turns it into the exit status.
 */
#include "result_classifier/output.h"

#include "base/fatal/fatal.h"
#include "base/fileio/fileio.h"

namespace result_classifier {

bool Output::Flush() {
  if (failed()) return false;
  if (buffer_.empty()) return true;
  auto written = fileio::WriteStdoutChecked(buffer_);
  buffer_.clear();
  if (!written) error_ = std::move(written.error());
  return written.has_value();
}

int Output::Finish(int status) {
  if (Flush()) return status;
  // A second Finish, or a Fail after it, returns the same status without repeating the message.
  if (!reported_) Complain(*error_);
  reported_ = true;
  return kExitBadInput;
}

int Output::Fail(std::string_view message) {
  // Results gathered so far go out before the message.
  Flush();
  Complain(message);
  return Finish(kExitBadInput);
}

void Complain(std::string_view text) {
  std::string line = "result_classifier: ";
  line.append(text);
  fatal::WriteErrorLine(line);
}

}  // namespace result_classifier

#include "result_classifier/output.h"

#include <unistd.h>

#include "fileio/fileio.h"

namespace result_classifier {

void Output::Flush() {
  fileio::WriteStdout(buffer_);
  buffer_.clear();
}

void Complain(std::string_view text) {
  std::string line = "result_classifier: ";
  line.append(text);
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace result_classifier

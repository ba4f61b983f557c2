/*
 * Funnels its writers into one loop: Panic calls WriteErrorLine, that calls WriteError, and that
 * calls WriteAll, which alone makes the write call.
 */
#include "base/fatal/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace fatal {

int WriteErrorLine(std::string_view text) {
  // One buffer lets a single write call carry text and line break together.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  return WriteError(line);
}

int WriteAll(int fd, std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) {
      err = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Set on failure too, so a caller can tell how much went out.
  if (written != nullptr) *written = done;
  return err;
}

int WriteError(std::string_view text) { return WriteAll(STDERR_FILENO, text); }

void Panic(std::string_view text) {
  std::string line = "panic: ";
  line.append(text);
  WriteErrorLine(line);
  ::_exit(2);
}

}  // namespace fatal

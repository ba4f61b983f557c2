/*
 * Writes text to standard error with plain write calls, resuming after short writes and signals,
 * and can end the process with status 2 without running destructors or exit handlers.
 */
#include "fatal/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace fatal {

int WriteErrorLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  return WriteError(line);
}

int WriteError(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Treated as an error, since retrying without progress could loop forever.
    if (n == 0) return EIO;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void Panic(std::string_view text) {
  std::string line = "panic: ";
  line.append(text);
  WriteErrorLine(line);
  ::_exit(2);
}

}  // namespace fatal

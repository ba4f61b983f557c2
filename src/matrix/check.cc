/*
 * Builds the whole line first, then loops on write until it is out or fails.
 */
#include "matrix/check.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace matrix {

void Panic(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 8);
  line.append("panic: ").append(text).append("\n");
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // Any other failure ends only the loop; the exit still follows.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::_exit(2);
}

}  // namespace matrix

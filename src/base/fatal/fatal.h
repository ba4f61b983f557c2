// fatal: the tool's one writer of lines on standard error, and its one way of
// ending on a fatal error. Both write with unbuffered write calls, retried
// after a short write or an interrupted call; nothing is buffered, so a line
// is out before the process ends. Lower modules (matrix, numtext) use Panic
// for programming errors (an index outside a matrix, a formatting request no
// caller makes), which end the process as every fatal error of the tool does.
#ifndef TRC_FATAL_FATAL_H_
#define TRC_FATAL_FATAL_H_

#include <cstddef>
#include <string_view>

namespace fatal {

// The one write loop: writes all of `data` to `fd` with unbuffered write
// calls, retrying short writes and EINTR. Returns 0 or the errno of the write
// that failed; a write that takes no byte of a non-empty rest is EIO, as
// another try would take none either. `written`, when given, gets the bytes
// that went out.
int WriteAll(int fd, std::string_view data, std::size_t* written = nullptr);

// Writes `text` as it is to standard error (a progress line that \r
// rewrites, say). Returns 0, or the errno of the write that failed.
int WriteError(std::string_view text);

// Writes `text` and a line break to standard error. Returns 0, or the errno
// of the write that failed (there is nowhere left to report it; callers may
// ignore it).
int WriteErrorLine(std::string_view text);

// Writes "panic: <text>\n" to standard error and ends the process at once
// with exit status 2; nothing is cleaned up and no file is touched.
[[noreturn]] void Panic(std::string_view text);

// Panics with `what` when `condition` is false: for the
// programming errors a Release build must not compile out.
inline void Check(bool condition, std::string_view what) {
  if (!condition) [[unlikely]]
    Panic(what);
}

}  // namespace fatal

#endif  // TRC_FATAL_FATAL_H_

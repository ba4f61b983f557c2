// fileio: whole-file reading and writing on raw file descriptors, with error
// texts of the form "<op> <path>: <system description>", the description
// starting with a lower-case letter ("open data/x.csv: no such file or
// directory"). Nothing here buffers: every Write reaches the kernel at once.
#ifndef TRC_FILEIO_FILEIO_H_
#define TRC_FILEIO_FILEIO_H_

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace fileio {

// "<op> <path>: <strerror(err) with its first letter lower-cased>".
std::string OpError(std::string_view op, std::string_view path, int err);

// Reads the whole file. Fails with the text of the failing "open" or "read".
std::expected<std::string, std::string> ReadWholeFile(const std::string& path);

// An open file descriptor that is closed on destruction unless Close() or
// Release() was called. Writes are unbuffered.
class File {
 public:
  // Opens write-only, creating the file with `mode` (before the umask) when it
  // is missing and truncating it when it is present.
  static std::expected<File, std::string> Create(const std::string& path, mode_t mode);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Writes all of `data`, retrying short writes. On failure returns the bytes
  // that reached the file before the error, and the "write" error text.
  std::expected<void, std::string> Write(std::string_view data, std::size_t* written = nullptr);
  // Closes the descriptor; a failure reads "close <path>: ...".
  std::expected<void, std::string> Close();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Creates/truncates `path` with `mode`, writes `data` in one piece and closes
// it. The error is the first of open, write and close that failed.
std::expected<void, std::string> WriteWholeFile(const std::string& path, std::string_view data,
                                                mode_t mode);

// Writes to standard output at once (no buffering in the process). Errors on
// standard output are ignored, as there is nowhere left to report them.
void WriteStdout(std::string_view text);

// Writes all of `text` to standard output at once, retrying short writes and
// interrupted calls. A failure reads "write standard output: <description>"
// ("... no space left on device", "... broken pipe" when SIGPIPE is ignored;
// with SIGPIPE at its default a closed pipe ends the process instead).
std::expected<void, std::string> WriteStdoutChecked(std::string_view text);

// Writes all of `text` to standard error, retrying short writes and
// interrupted calls; errors are ignored, as there is nowhere to report them.
void WriteStderr(std::string_view text);

// Writes "panic: <text>\n" to standard error and ends the process at once with
// exit status 2; nothing is cleaned up.
[[noreturn]] void FatalStop(std::string_view text);

}  // namespace fileio

#endif  // TRC_FILEIO_FILEIO_H_

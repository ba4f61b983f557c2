// fileio: whole-file reading and writing on raw file descriptors, with error
// texts of the form "<op> <path>: <system description>", the description
// starting with a lower-case letter ("open data/x.csv: no such file or
// directory"). Nothing here buffers: every Write reaches the kernel at once.
//
// Besides writing in place (File, WriteWholeFile), a file can be replaced as
// a whole (WriteFileAtomically: a reader sees the old content or the new, and
// a failure leaves the old file as it was), and a directory can be locked
// (LockDirectory: an advisory flock, shared by readers, exclusive for a
// writer) so that a pair of files written together is read together.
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

// Replaces `path` with a file holding `data`: writes a new file in the same
// directory (created with `mode` before the umask, or with the old file's
// permission bits when it exists), flushes it to disk, gives it its name and
// flushes the directory. A reader sees the old content or the new, never a
// part; on failure the new file is removed and `path` is left as it was.
//
// On Linux the new file has no name while it is written (O_TMPFILE): a
// process killed meanwhile leaves nothing behind. It is then linked under a
// fresh hidden name (".<name>.<16 hex digits>") and renamed over `path` at
// once, or linked as `path` itself when there was none, so that a hidden name
// exists for two system calls only. Where the file system has no unnamed
// files, or /proc is not mounted, the new file is written under the hidden
// name (taken with O_EXCL) instead; a kill during the write then leaves it.
//
// A symbolic link is followed (its target is replaced), and a path that names
// something other than a regular file (a device such as /dev/null or
// /dev/stdout, a pipe) is written in place, as WriteWholeFile does. The error
// is the text of the first operation that failed; one on the new file names
// `path`. A failed sync of the directory comes after the rename: `path` holds
// the new content, and the error says so ("sync DIR: input/output error (PATH
// is replaced, but a crash may still undo that)"). A file system that cannot
// sync directories at all (EINVAL) is not an error.
std::expected<void, std::string> WriteFileAtomically(const std::string& path, std::string_view data,
                                                     mode_t mode);

// A test-only switch, for the path a test cannot reach otherwise; never set
// outside tests: with `refuse`, WriteFileAtomically acts as if the file
// system refused O_TMPFILE and writes the named temporary file.
namespace testing_switches {
void RefuseUnnamedFiles(bool refuse);
}  // namespace testing_switches

// The directory that holds `path` ("." for a bare file name, "/" for a file
// at the root).
std::string DirectoryOf(const std::string& path);

// An advisory lock (flock) on a directory, released when destroyed (or when
// the process ends). Shared locks coexist; an exclusive one waits for all
// others and they for it.
class DirectoryLock {
 public:
  enum class Mode { kShared, kExclusive };

  // Waits for the lock on `dir`. A directory that cannot be opened for
  // reading is not locked (the holder goes on without the lock); a lock that
  // fails on an open directory is an error ("lock <dir>: ...").
  static std::expected<DirectoryLock, std::string> Acquire(const std::string& dir, Mode mode);

  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

  // Whether the lock is held (false when the directory could not be opened).
  bool held() const { return fd_ >= 0; }

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_;
};

// Writes to standard output at once (no buffering in the process). Errors on
// standard output are ignored, as there is nowhere left to report them.
void WriteStdout(std::string_view text);

// Writes all of `text` to standard output at once, retrying short writes and
// interrupted calls. A failure reads "write standard output: <description>"
// ("... no space left on device", "... broken pipe" when SIGPIPE is ignored;
// with SIGPIPE at its default a closed pipe ends the process instead).
std::expected<void, std::string> WriteStdoutChecked(std::string_view text);

// Writes "panic: <text>\n" to standard error and ends the process at once with
// exit status 2; nothing is cleaned up.
[[noreturn]] void FatalStop(std::string_view text);

}  // namespace fileio

#endif  // TRC_FILEIO_FILEIO_H_

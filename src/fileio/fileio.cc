/*
 * Wraps POSIX file calls so that failures come back as text naming the operation, the path and the
 * system's reason. Reads collect a whole file in memory; writes all pass through one loop that
 * finishes short writes. A plain write truncates the file in place, while the atomic one fills a
 * temporary file beside the target and renames it over. The file and lock objects each own one
 * descriptor, with -1 meaning none, and close it on destruction.
 */
#include "fileio/fileio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "fatal/fatal.h"

namespace fileio {
namespace {

// Writes everything, retrying short writes and EINTR. Returns 0 or errno.
int WriteAll(int fd, std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Set on failure too, so the caller learns how many bytes were accepted before the error.
  if (written != nullptr) *written = done;
  return err;
}

// The file a symbolic link at `path` leads to, or `path` itself when it is
// not a link; nullopt for a link that leads nowhere.
std::optional<std::string> FollowLink(const std::string& path) {
  struct stat st;
  // A path that does not exist fails lstat and is returned unchanged, which lets the caller create
  // a new file there.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string target = resolved;
  std::free(resolved);
  return target;
}

// A name for a new file beside `target`: ".<name>.<16 hex digits>" in the
// same directory, the name cut so that the whole stays a valid file name.
std::string NameBeside(const std::string& target) {
  // The counter tells apart names made by one process within the same clock tick, and the process
  // id those of different processes. Uniqueness is still not certain, so the caller must open the
  // name with O_EXCL and try again on a clash.
  static std::atomic<uint64_t> counter{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t mix = (static_cast<uint64_t>(::getpid()) << 40) ^
                 static_cast<uint64_t>(now.tv_sec) * 1000000007u ^
                 static_cast<uint64_t>(now.tv_nsec) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
  mix ^= mix >> 31;
  mix *= 0xBF58476D1CE4E5B9u;
  mix ^= mix >> 29;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(mix));
  const std::size_t slash = target.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // The longest result is 1 + 200 + 17 = 218 bytes: the leading dot, the kept name and the suffix.
  constexpr std::size_t kNameKept = 200;  // NAME_MAX is 255
  return target.substr(0, start) + "." + target.substr(start, kNameKept) + suffix;
}

// Flushes the directory `dir` to disk, so that a rename in it lasts.
void SyncDirectory(const std::string& dir) {
  // Best effort: the rename has already taken place by now, so a failure here is not reported.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Builds messages such as "open /a/b: no such file or directory". The first letter of the reason
// is lowered because it follows a colon; the 3 extra bytes reserved are the separators.
std::string OpError(std::string_view op, std::string_view path, int err) {
  std::string desc = std::strerror(err);
  if (!desc.empty() && desc[0] >= 'A' && desc[0] <= 'Z')
    desc[0] = static_cast<char>(desc[0] - 'A' + 'a');
  std::string out;
  out.reserve(op.size() + path.size() + desc.size() + 3);
  out.append(op).append(" ").append(path).append(": ").append(desc);
  return out;
}

std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(OpError("open", path, errno));

  // Size the buffer from fstat (one byte more, so that end of file is seen
  // without growing), and grow it geometrically for files of unknown size.
  std::string content;
  struct stat st;
  std::size_t capacity = 1 << 16;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    capacity = static_cast<std::size_t>(st.st_size) + 1;
  }
  content.resize(capacity);
  std::size_t size = 0;
  for (;;) {
    // The size from fstat is only a starting point. A file that grows meanwhile, or one that
    // reports size 0, doubles the buffer from here, the latter starting at 65536 bytes.
    if (size == content.size()) content.resize(content.size() * 2);
    ssize_t n = ::read(fd, content.data() + size, content.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(OpError("read", path, err));
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  content.resize(size);
  ::close(fd);
  return content;
}

std::expected<File, std::string> File::Create(const std::string& path, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(OpError("open", path, errno));
  return File(fd, path);
}

// The source is left with -1, so only the new object closes the descriptor.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// A close error is lost here; call Close to learn of it.
File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> File::Write(std::string_view data, std::size_t* written) {
  int err = WriteAll(fd_, data, written);
  if (err != 0) return std::unexpected(OpError("write", path_, err));
  return {};
}

std::expected<void, std::string> File::Close() {
  // Cleared before closing, so the destructor does not close the same number again, even after a
  // failure. EINTR counts as success because Linux has released the descriptor by then, and a
  // retry could close one that another thread has just opened.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(OpError("close", path_, errno));
  return {};
}

std::expected<void, std::string> WriteWholeFile(const std::string& path, std::string_view data,
                                                mode_t mode) {
  auto file = File::Create(path, mode);
  if (!file) return std::unexpected(file.error());
  // An early return leaves the file truncated or partly written; the destructor closes it.
  if (auto w = file->Write(data); !w) return w;
  return file->Close();
}

// Readers of the target see either the old content or the complete new one, because the rename
// swaps them in one step. The temporary file lies in the target's own directory, as rename cannot
// cross file systems. A link is followed first, so that the file it leads to is replaced and the
// link itself stays.
std::expected<void, std::string> WriteFileAtomically(const std::string& path, std::string_view data,
                                                     mode_t mode) {
  const std::optional<std::string> target = FollowLink(path);
  struct stat old;
  const bool exists = target && ::stat(target->c_str(), &old) == 0;
  // Devices, pipes and links to nowhere cannot be replaced: write through them.
  if (!target || (exists && !S_ISREG(old.st_mode))) return WriteWholeFile(path, data, mode);

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = NameBeside(*target);
    // When replacing a file, the new one starts as 0600 and gets the old permissions from fchmod
    // before any data is written, so the content is never open to more users than before. A new
    // file takes the given mode, reduced by the umask.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : mode);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) return std::unexpected(OpError("open", path, errno));
  // Removes the temporary file on every failure after its creation. The error is passed by value,
  // so the close and unlink here cannot change it.
  const auto fail = [&](std::string_view op, int err) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(OpError(op, path, err));
  };
  if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) return fail("chmod", errno);
  if (const int err = WriteAll(fd, data, nullptr); err != 0) return fail("write", err);
  // Must come before the rename; otherwise a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (::fsync(fd) != 0) return fail("sync", errno);
  // Set to -1 first, so that fail does not close the descriptor a second time.
  const int closing = std::exchange(fd, -1);
  if (::close(closing) != 0 && errno != EINTR) return fail("close", errno);
  if (::rename(temporary.c_str(), target->c_str()) != 0) return fail("rename", errno);
  SyncDirectory(DirectoryOf(*target));
  return {};
}

// Gives "a" for "a/b", "." for "b" and "/" for "/b".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::expected<DirectoryLock, std::string> DirectoryLock::Acquire(const std::string& dir,
                                                                 Mode mode) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened yields an object that holds no lock, not an error.
  if (fd < 0) return DirectoryLock(-1);
  // Waits until the lock is granted; a signal only restarts the wait. Closing the descriptor in
  // the destructor releases it.
  while (::flock(fd, mode == Mode::kShared ? LOCK_SH : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return std::unexpected(OpError("lock", dir, err));
  }
  return DirectoryLock(fd);
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Drops any write error; WriteStdoutChecked is the variant that reports it.
void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text, nullptr); }

std::expected<void, std::string> WriteStdoutChecked(std::string_view text) {
  if (const int err = WriteAll(STDOUT_FILENO, text, nullptr); err != 0)
    return std::unexpected(OpError("write", "standard output", err));
  return {};
}

void FatalStop(std::string_view text) { fatal::Panic(text); }

}  // namespace fileio

#include "base/fileio/fileio.h"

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

#include "base/fatal/fatal.h"

namespace fileio {
namespace {

// The file a symbolic link at `path` leads to, or `path` itself when it is
// not a link; nullopt for a link that leads nowhere.
std::optional<std::string> FollowLink(const std::string& path) {
  struct stat st;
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
  constexpr std::size_t kNameKept = 200;  // NAME_MAX is 255
  return target.substr(0, start) + "." + target.substr(start, kNameKept) + suffix;
}

// Calls `take` with fresh names beside `target` until one is free: returns
// the name taken, or the errno of the last try (EEXIST after 100 taken).
template <typename Take>
std::expected<std::string, int> TakeNameBeside(const std::string& target, Take take) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && (err == EEXIST || err == EINTR); ++attempt) {
    std::string name = NameBeside(target);
    err = take(name);
    if (err == 0) return name;
  }
  return std::unexpected(err);
}

std::atomic<bool> refuseUnnamedFiles{false};

// An unnamed regular file in `dir` (O_TMPFILE), open for writing, with its
// descriptor's name under /proc/self/fd, through which linkat gives it a name;
// -1 where the kernel or the file system has no unnamed files or /proc is not
// mounted. Any failure sends the caller to a named file, whose own open
// reports what is really wrong (a missing or read-only directory).
int OpenUnnamed(const std::string& dir, mode_t mode, std::string* procName) {
#ifdef O_TMPFILE
  if (refuseUnnamedFiles.load()) return -1;
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  *procName = "/proc/self/fd/" + std::to_string(fd);
  struct stat st;
  if (::stat(procName->c_str(), &st) == 0) return fd;
  ::close(fd);
#else
  (void)dir, (void)mode, (void)procName;
#endif
  return -1;
}

// Flushes the directory `dir` to disk, so that a rename in it lasts. A file
// system that cannot sync directories (EINVAL) has nothing to flush.
int SyncDirectory(const std::string& dir, std::string_view* op) {
  *op = "open";
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *op = "sync";
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err == EINVAL ? 0 : err;
}

}  // namespace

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
    if (size == content.size()) content.resize(content.size() * 2);
    ssize_t n = ::read(fd, content.data() + size, content.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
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

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> File::Write(std::string_view data, std::size_t* written) {
  int err = fatal::WriteAll(fd_, data, written);
  if (err != 0) return std::unexpected(OpError("write", path_, err));
  return {};
}

std::expected<void, std::string> File::Close() {
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(OpError("close", path_, errno));
  return {};
}

std::expected<void, std::string> WriteWholeFile(const std::string& path, std::string_view data,
                                                mode_t mode) {
  auto file = File::Create(path, mode);
  if (!file) return std::unexpected(file.error());
  if (auto w = file->Write(data); !w) return w;
  return file->Close();
}

std::expected<void, std::string> WriteFileAtomically(const std::string& path, std::string_view data,
                                                     mode_t mode) {
  const std::optional<std::string> target = FollowLink(path);
  struct stat old;
  const bool exists = target && ::stat(target->c_str(), &old) == 0;
  // Devices, pipes and links to nowhere cannot be replaced: write through them.
  if (!target || (exists && !S_ISREG(old.st_mode))) return WriteWholeFile(path, data, mode);

  // The new file has no name while it is written (a process killed meanwhile
  // leaves nothing behind) or, where unnamed files are not to be had, a
  // hidden name beside the target.
  const std::string dir = DirectoryOf(*target);
  std::string procName;
  int fd = OpenUnnamed(dir, exists ? 0600 : mode, &procName);
  const bool unnamed = fd >= 0;
  std::string temporary;
  if (!unnamed) {
    auto taken = TakeNameBeside(*target, [&](const std::string& name) {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : mode);
      return fd < 0 ? errno : 0;
    });
    if (!taken) return std::unexpected(OpError("open", path, taken.error()));
    temporary = std::move(*taken);
  }
  const auto fail = [&](std::string_view op, int err) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return std::unexpected(OpError(op, path, err));
  };
  if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) return fail("chmod", errno);
  if (const int err = fatal::WriteAll(fd, data, nullptr); err != 0) return fail("write", err);
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (unnamed) {
    // linkat cannot replace a name: a new target takes its name at once;
    // otherwise a hidden name is given and renamed over the target at once,
    // so that the hidden name lasts two system calls.
    const auto link = [&](const std::string& name) {
      return ::linkat(AT_FDCWD, procName.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                 ? 0
                 : errno;
    };
    int err = exists ? EEXIST : link(*target);
    if (err == 0) temporary = *target;  // removed again if the close fails
    if (err == EEXIST) {
      auto taken = TakeNameBeside(*target, link);
      if (taken) temporary = std::move(*taken);
      err = taken ? 0 : taken.error();
    }
    if (err != 0) return fail("link", err);
  }
  const int closing = std::exchange(fd, -1);
  if (::close(closing) != 0 && errno != EINTR) return fail("close", errno);
  if (temporary != *target && ::rename(temporary.c_str(), target->c_str()) != 0)
    return fail("rename", errno);
  // The new file is in place from here on: a failed sync of the directory
  // says so, as a crash may yet bring the old one back.
  std::string_view op;
  if (const int err = SyncDirectory(dir, &op); err != 0) {
    return std::unexpected(OpError(op, dir, err) + " (" + path +
                           " is replaced, but a crash may still undo that)");
  }
  return {};
}

namespace testing_switches {
void RefuseUnnamedFiles(bool refuse) { refuseUnnamedFiles.store(refuse); }
}  // namespace testing_switches

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::expected<DirectoryLock, std::string> DirectoryLock::Acquire(const std::string& dir,
                                                                 Mode mode) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DirectoryLock(-1);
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

void WriteStdout(std::string_view text) { fatal::WriteAll(STDOUT_FILENO, text, nullptr); }

std::expected<void, std::string> WriteStdoutChecked(std::string_view text) {
  if (const int err = fatal::WriteAll(STDOUT_FILENO, text, nullptr); err != 0)
    return std::unexpected(OpError("write", "standard output", err));
  return {};
}

void FatalStop(std::string_view text) { fatal::Panic(text); }

}  // namespace fileio

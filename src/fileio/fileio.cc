#include "fileio/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  if (written != nullptr) *written = done;
  return err;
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
  int err = WriteAll(fd_, data, written);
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

void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text, nullptr); }

std::expected<void, std::string> WriteStdoutChecked(std::string_view text) {
  if (const int err = WriteAll(STDOUT_FILENO, text, nullptr); err != 0)
    return std::unexpected(OpError("write", "standard output", err));
  return {};
}

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text, nullptr); }

void FatalStop(std::string_view text) { fatal::Panic(text); }

}  // namespace fileio

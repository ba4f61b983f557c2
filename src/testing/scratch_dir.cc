/*
 * Makes a uniquely named directory and ties its lifetime to one owning object. An empty path_
 * marks an object that owns nothing: a move leaves its source in that state, and the destructor
 * then removes nothing. The file operations turn their relative name into a full path through Path
 * before they touch the disk.
 */
#include "testing/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fileio/fileio.h"

namespace trc_testing {

namespace fs = std::filesystem;

std::expected<ScratchDir, std::string> ScratchDir::Create(std::string_view prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  pattern.append("/").append(prefix).append(".XXXXXX");
  // mkdtemp replaces the six X in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(fileio::OpError("mkdtemp", pattern, errno));
  return ScratchDir(std::move(pattern));
}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  if (this != &other) {
    // old takes over the present directory and removes it at the end of this block. Without the
    // check above, assigning an object to itself would delete its directory.
    ScratchDir old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  // The overload with an error code reports file system errors without throwing, which matters in
  // a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::Path(std::string_view relative) const {
  return relative.empty() ? path_ : path_ + "/" + std::string(relative);
}

std::expected<void, std::string> ScratchDir::MakeDirs(std::string_view relative) const {
  std::error_code ec;
  fs::create_directories(Path(relative), ec);
  if (ec) return std::unexpected("mkdir " + Path(relative) + ": " + ec.message());
  return {};
}

std::expected<void, std::string> ScratchDir::Write(std::string_view relative,
                                                   std::string_view content, mode_t mode) const {
  // "data/clf.weights" gives "data"; a bare file name gives an empty parent, and nothing needs
  // creating.
  const fs::path parent = fs::path(std::string(relative)).parent_path();
  if (!parent.empty()) {
    if (auto made = MakeDirs(parent.string()); !made) return made;
  }
  return fileio::WriteWholeFile(Path(relative), content, mode);
}

std::expected<std::string, std::string> ScratchDir::Read(std::string_view relative) const {
  return fileio::ReadWholeFile(Path(relative));
}

std::vector<std::string> ScratchDir::List(std::string_view relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened sets ec and ends the loop at once; an error midway keeps the
  // names read so far.
  for (fs::directory_iterator it(Path(relative), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace trc_testing

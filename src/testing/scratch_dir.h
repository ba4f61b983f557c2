// testing/scratch_dir: a fresh directory for a test to work in, removed with
// everything in it when the ScratchDir goes.
//
// Files are named by paths relative to the directory ("data/clf.weights").
// Every function reports failure as a value with the failing operation's
// text, so that tests and fuzz targets can stop with a clear message.
#ifndef TRC_TESTING_SCRATCH_DIR_H_
#define TRC_TESTING_SCRATCH_DIR_H_

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace trc_testing {

class ScratchDir {
 public:
  // Creates a new, empty directory "<$TMPDIR or /tmp>/<prefix>.XXXXXX".
  static std::expected<ScratchDir, std::string> Create(std::string_view prefix);

  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&& other) noexcept;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Removes the directory and its content; errors are ignored.
  ~ScratchDir();

  // The directory's absolute path.
  const std::string& path() const { return path_; }
  // The absolute path of `relative` inside it.
  std::string Path(std::string_view relative) const;

  // Creates the directory `relative` and any missing parents.
  std::expected<void, std::string> MakeDirs(std::string_view relative) const;
  // Writes `content` to `relative` (created with `mode` before the umask, or
  // truncated), creating missing parent directories.
  std::expected<void, std::string> Write(std::string_view relative, std::string_view content,
                                         mode_t mode = 0644) const;
  // The whole content of `relative`.
  std::expected<std::string, std::string> Read(std::string_view relative) const;
  // The names in the directory `relative` ("" for the scratch directory
  // itself), sorted; empty when it does not exist.
  std::vector<std::string> List(std::string_view relative = "") const;

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace trc_testing

#endif  // TRC_TESTING_SCRATCH_DIR_H_

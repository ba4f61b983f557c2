/*
 * Pins the text of a weights file and what saving does to the file system: permissions of new and
 * replaced files, and the error text of each failing operation. The saving tests share one tiny
 * trained classifier, whose three parameters are known exactly, and work in a scratch directory
 * made for each test.
 */
#include "classifier/weights_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "classifier/result_classifier.h"
#include "testing/scratch_dir.h"

namespace classifier {
namespace {

// One pass with α = 1 and λ = 0 from θ = 0 gives θ = (y, x(0)·y, x(1)·y):
// here (0.0001, −0.5, 0).
ResultClassifier TrainedClassifier() {
  // From θ = 0 the prediction is 0, so the error is y = 0.0001 itself, and the first weight is
  // −5000 · 0.0001 = −0.5.
  ResultClassifier clf =
      ResultClassifier::Create("Batch Gradient Ascent", 1.0, 0.0, 1, {{-5000.0, 0.0}}, {0.0001},
                               ReportSink());
  EXPECT_TRUE(clf.Train().has_value());
  EXPECT_EQ(clf.Parameters(), (std::vector<double>{0.0001, -0.5, 0.0}));
  return clf;
}

TEST(WeightsJsonTest, ShortestNumbersWithoutSpaces) {
  EXPECT_EQ(WeightsJson(std::vector<double>{0.0001, -0.5, 0.0}), "[0.0001,-0.5,0]");
  // Covers both sides of the switch to exponents: 1.5e20 is written out in full, while 1e21 gets
  // an exponent with a plus sign.
  EXPECT_EQ(WeightsJson(std::vector<double>{1e-7, 1.5e-10, 1e21, 1.5e20, -0.1}),
            "[1e-7,1.5e-10,1e+21,150000000000000000000,-0.1]");
  EXPECT_EQ(WeightsJson(std::vector<double>{}), "[]");
}

// A scratch directory per test, and the umask restored afterwards.
class SaveClassifierWeightsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto scratch = trc_testing::ScratchDir::Create("clf_weights");
    ASSERT_TRUE(scratch) << scratch.error();
    scratch_.emplace(std::move(*scratch));
    dir_ = scratch_->path();
    path_ = scratch_->Path("clf.weights");
    // umask() can only be read by setting it, so the old value is put back at once.
    savedUmask_ = umask(022);
    umask(savedUmask_);
  }
  // Runs after a failed ASSERT too, so a changed mask does not leak into later tests.
  void TearDown() override { umask(savedUmask_); }

  std::string Contents(const std::string& name) const {
    return scratch_->Read(name).value_or("<missing>");
  }
  static mode_t PermissionBits(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // Drops the file type and keeps the permission, set-id and sticky bits.
    return st.st_mode & 07777;
  }

  std::optional<trc_testing::ScratchDir> scratch_;
  std::string dir_;
  std::string path_;
  mode_t savedUmask_ = 0;
};

TEST_F(SaveClassifierWeightsTest, WritesTheJsonArray) {
  ASSERT_TRUE(SaveClassifierWeights(TrainedClassifier(), path_).has_value());
  EXPECT_EQ(Contents("clf.weights"), "[0.0001,-0.5,0]");
}

TEST_F(SaveClassifierWeightsTest, NewFileGets0777LessTheUmask) {
  // Expects 0755, 0777 and 0700 in turn.
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The file must be new each round, because an existing one keeps its permission bits.
    std::filesystem::remove(path_);
    umask(mask);
    ASSERT_TRUE(SaveClassifierWeights(TrainedClassifier(), path_).has_value());
    EXPECT_EQ(PermissionBits(path_), 0777 & ~mask);
  }
}

TEST_F(SaveClassifierWeightsTest, ReplacesALongerOldFileAndKeepsItsPermissionBits) {
  // 100 bytes against the 15 of the new text: without truncation, trailing x's would remain.
  ASSERT_TRUE(scratch_->Write("clf.weights", std::string(100, 'x')));
  // chmod ignores the umask, so the file has exactly 0640, which differs from what a new file
  // would get.
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_TRUE(SaveClassifierWeights(TrainedClassifier(), path_).has_value());
  EXPECT_EQ(Contents("clf.weights"), "[0.0001,-0.5,0]");
  EXPECT_EQ(PermissionBits(path_), 0640u);
}

TEST_F(SaveClassifierWeightsTest, ReportsTheFailingOperation) {
  ResultClassifier clf = TrainedClassifier();

  std::string full = dir_ + "/full.weights";
  // /dev/full can be opened but fails each write for lack of space, which makes the write the
  // failing operation; the two cases below fail at open.
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  auto result = SaveClassifierWeights(clf, full);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "write " + full + ": no space left on device");

  std::string directory = dir_ + "/in_the_way";
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  result = SaveClassifierWeights(clf, directory);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "open " + directory + ": is a directory");

  std::string missing = dir_ + "/missing/clf.weights";
  result = SaveClassifierWeights(clf, missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "open " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace classifier

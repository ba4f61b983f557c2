/*
 * Checks the text form of the weights, the reader, and the saving of a trained classifier to disk.
 * The text tests compare exact strings and doubles. The file tests run in a scratch directory on a
 * classifier trained to known parameters, so the expected content is always the same short array,
 * and look at permission bits, at replacing an existing file and at the error text of a failing
 * open or write. Because the umask belongs to the whole process, the fixture puts it back after
 * each test.
 */
#include "trainer/classifier/weights_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"
#include "trainer/classifier/result_classifier.h"

namespace classifier {
namespace {

// One pass with α = 1 and λ = 0 from θ = 0 gives θ = (y, x(0)·y, x(1)·y):
// here (0.0001, −0.5, 0).
ResultClassifier TrainedClassifier() {
  // The single example has y = 0.0001 and x(0) = -5000, whose product is the -0.5 expected below.
  ResultClassifier clf = ResultClassifier::Create("Batch Gradient Ascent", 1.0, 0.0, 1,
                                                  {{-5000.0, 0.0}}, {0.0001}, ReportSink());
  // EXPECT is needed here: a failing ASSERT returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(clf.Train().has_value());
  EXPECT_EQ(clf.Parameters(), (std::vector<double>{0.0001, -0.5, 0.0}));
  return clf;
}

TEST(WeightsJsonTest, ShortestNumbersWithoutSpaces) {
  EXPECT_EQ(WeightsJson(std::vector<double>{0.0001, -0.5, 0.0}), "[0.0001,-0.5,0]");
  // These values sit around the switch to exponent form: 1.5e20 is written out in 21 digits while
  // 1e21 gets an exponent, and 1e-7 gets one where 0.0001 above does not.
  EXPECT_EQ(WeightsJson(std::vector<double>{1e-7, 1.5e-10, 1e21, 1.5e20, -0.1}),
            "[1e-7,1.5e-10,1e+21,150000000000000000000,-0.1]");
  EXPECT_EQ(WeightsJson(std::vector<double>{}), "[]");
}

// A scratch directory per test, and the umask restored afterwards.

// Reading back gives the same bits for what WeightsJson writes, and refuses
// what is not an array of JSON numbers.
TEST(ParseWeightsJsonTest, RoundTripsAndRefuses) {
  // The hard cases for a round trip: negative zero, a sum that is not quite 0.3 and needs 17
  // digits, the smallest positive double and the largest finite one.
  const std::vector<double> theta = {0.0001,
                                     -0.5,
                                     0,
                                     -0.0,
                                     1e-7,
                                     1.5e-10,
                                     1e21,
                                     1.5e20,
                                     0.1 + 0.2,
                                     5e-324,
                                     1.7976931348623157e308};
  auto back = ParseWeightsJson(WeightsJson(theta));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), theta.size());
  for (std::size_t j = 0; j < theta.size(); ++j) {
    // The sign is compared separately because -0.0 == 0.0 holds, so the next line alone would miss
    // a lost minus sign.
    EXPECT_EQ(std::signbit((*back)[j]), std::signbit(theta[j]));
    EXPECT_EQ((*back)[j], theta[j]);
  }
  auto spaced = ParseWeightsJson(" [ 1 ,\n-2.5e+3 ]\n");
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(*spaced, (std::vector<double>{1, -2500}));
  auto empty = ParseWeightsJson("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The offsets follow from how far the reader got. In "[0x1p3]" the 0 is already a complete
  // number, so the complaint is about the x at byte 2. "[1e400]" is good JSON syntax, so it passes
  // the grammar and fails in the float parser, reported at the number's first byte.
  const struct {
    const char* text;
    const char* want;
  } refused[] = {
      {"", "at byte 0: expected \"[\", the start of a JSON array"},
      {"{\"a\":1}", "at byte 0: expected \"[\", the start of a JSON array"},
      {"[1,2", "at byte 4: expected \",\" or \"]\""},
      {"[1,]", "at byte 3: expected a number"},
      {"[.5]", "at byte 1: expected a number"},
      {"[NaN]", "at byte 1: expected a number"},
      {"[0x1p3]", "at byte 2: expected \",\" or \"]\""},
      {"[1e400]", "at byte 1: the number 1e400: value out of range"},
      {"[1] x", "at byte 4: unexpected text after the array"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    auto got = ParseWeightsJson(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
}
class SaveClassifierWeightsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto scratch = trc_testing::ScratchDir::Create("clf_weights");
    ASSERT_TRUE(scratch) << scratch.error();
    scratch_.emplace(std::move(*scratch));
    dir_ = scratch_->path();
    path_ = scratch_->Path("clf.weights");
    // umask can be read only by setting it, so a throwaway value goes in and the old one is put
    // back at once.
    savedUmask_ = umask(022);
    umask(savedUmask_);
  }
  void TearDown() override { umask(savedUmask_); }

  // A file that cannot be read yields a marker text, so the comparison in the test fails with a
  // readable message.
  std::string Contents(const std::string& name) const {
    return scratch_->Read(name).value_or("<missing>");
  }
  static mode_t PermissionBits(const std::string& path) {
    // The mask drops the file type bits, which st_mode also carries, and keeps the permission,
    // set-id and sticky bits.
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // Optional because the directory comes from a Create that can fail, which SetUp has to check
  // first.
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
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The mode counts only when open creates the file. Without the removal, later rounds would
    // still see the first round's bits. The masks 022, 0 and 077 give 0755, 0777 and 0700.
    std::filesystem::remove(path_);
    umask(mask);
    ASSERT_TRUE(SaveClassifierWeights(TrainedClassifier(), path_).has_value());
    EXPECT_EQ(PermissionBits(path_), 0777 & ~mask);
  }
}

TEST_F(SaveClassifierWeightsTest, ReplacesALongerOldFileAndKeepsItsPermissionBits) {
  // The old content is 100 bytes against 15 for the new array, so a save that did not truncate
  // would leave a tail of x.
  ASSERT_TRUE(scratch_->Write("clf.weights", std::string(100, 'x')));
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_TRUE(SaveClassifierWeights(TrainedClassifier(), path_).has_value());
  EXPECT_EQ(Contents("clf.weights"), "[0.0001,-0.5,0]");
  EXPECT_EQ(PermissionBits(path_), 0640u);
}

TEST_F(SaveClassifierWeightsTest, ReportsTheFailingOperation) {
  ResultClassifier clf = TrainedClassifier();

  std::string full = dir_ + "/full.weights";
  // /dev/full opens normally but refuses written data with "no space left", which gets past open
  // and makes the write fail. The link gives it a path inside the scratch directory.
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  auto result = SaveClassifierWeights(clf, full);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "write " + full + ": no space left on device");

  std::string directory = dir_ + "/in_the_way";
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  result = SaveClassifierWeights(clf, directory);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "open " + directory + ": is a directory");

  // The parent directory does not exist, and saving is expected to fail rather than create it.
  std::string missing = dir_ + "/missing/clf.weights";
  result = SaveClassifierWeights(clf, missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "open " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace classifier

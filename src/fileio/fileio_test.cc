#include "fileio/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fileio {
namespace {

class FileioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fileio_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FileioTest, ReadErrorsNameTheFailingOperation) {
  auto missing = ReadWholeFile(dir_ + "/nope.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + dir_ + "/nope.csv: no such file or directory");

  auto directory = ReadWholeFile(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "read " + dir_ + ": is a directory");
}

TEST_F(FileioTest, WriteThenReadBackAndTruncate) {
  const std::string path = dir_ + "/f";
  std::string big(3 << 20, 'x');
  big[12345] = '\0';
  ASSERT_TRUE(WriteWholeFile(path, big, 0644));
  auto back = ReadWholeFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, big);

  ASSERT_TRUE(WriteWholeFile(path, "short", 0644));
  EXPECT_EQ(*ReadWholeFile(path), "short");
  EXPECT_EQ(*ReadWholeFile("/dev/null"), "");  // not a regular file: read until end
}

TEST_F(FileioTest, WriteErrors) {
  auto inDirectory = WriteWholeFile(dir_, "x", 0644);
  ASSERT_FALSE(inDirectory);
  EXPECT_EQ(inDirectory.error(), "open " + dir_ + ": is a directory");

  auto full = WriteWholeFile("/dev/full", "x", 0644);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "write /dev/full: no space left on device");
}

TEST(OpError, LowerCasesTheDescription) {
  EXPECT_EQ(OpError("close", "a/b", EACCES), "close a/b: permission denied");
}

}  // namespace
}  // namespace fileio

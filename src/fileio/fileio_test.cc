/*
 * Checks whole-file reads and writes on the real file system, down to the exact error texts. File
 * cases share a fixture that gives each test its own scratch directory, while /dev/full and
 * /dev/null stand in for a full disk and a file of no regular kind. Standard output cases run in a
 * child process, because one of them ends by a signal that would otherwise stop the test runner.
 */
#include "fileio/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "testing/child_process.h"

namespace fileio {
namespace {

class FileioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array rather than
    // a pointer to a literal.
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

  // A directory can be opened for reading, so the failure only appears at the read, and the text
  // must name that step.
  auto directory = ReadWholeFile(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "read " + dir_ + ": is a directory");
}

TEST_F(FileioTest, WriteThenReadBackAndTruncate) {
  const std::string path = dir_ + "/f";
  std::string big(3 << 20, 'x');
  // The embedded NUL shows that length comes from the data's size, not from a terminator.
  big[12345] = '\0';
  ASSERT_TRUE(WriteWholeFile(path, big, 0644));
  auto back = ReadWholeFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, big);

  // Without truncation the file would keep the old 3 MiB tail after these five bytes.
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

// The checked write reports what the unchecked one ignores; a closed pipe
// still ends the process by SIGPIPE unless that is ignored.
TEST(WriteStdoutChecked, ReportsTheCauseOfAFailedWrite) {
  const struct {
    const char* name;
    std::function<bool()> prepare;
    int status;
    std::string err;
  } cases[] = {
      {"full device", trc_testing::StdoutToFullDevice, 2,
       "write standard output: no space left on device"},
      {"closed pipe, SIGPIPE ignored", [] { return trc_testing::StdoutToClosedPipe(SIG_IGN); }, 2,
       "write standard output: broken pipe"},
      {"closed pipe, SIGPIPE at its default",
       [] { return trc_testing::StdoutToClosedPipe(SIG_DFL); }, 128 + SIGPIPE, ""},
      {"ordinary output", [] { return true; }, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trc_testing::ChildSetup setup;
    setup.prepare = c.prepare;
    setup.body = [] {
      // With SIGPIPE at its default the child already ends here, which is why that case expects
      // empty error output.
      WriteStdout(std::string(1 << 16, 'x'));  // ignores the failure
      auto written = WriteStdoutChecked(std::string(1 << 16, 'y'));
      if (written) return 0;
      WriteStderr(written.error());
      return 2;
    };
    auto got = trc_testing::RunChild(setup);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->err, c.err);
    // The x's must precede the y's, and both 65536-byte blocks must arrive whole.
    if (c.status == 0) {
      EXPECT_EQ(got->out, std::string(1 << 16, 'x') + std::string(1 << 16, 'y'));
    }
  }
}

TEST(OpError, LowerCasesTheDescription) {
  EXPECT_EQ(OpError("close", "a/b", EACCES), "close a/b: permission denied");
}

}  // namespace
}  // namespace fileio

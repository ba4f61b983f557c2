/*
 * Checks the bytes WriteDiagonal leaves in a real file and what it reports when the system refuses
 * a write. Each test gets its own temporary directory, removed afterwards. Failures come from the
 * system itself: a full device for the first write, and a file size limit for a write cut partway
 * through a field.
 */
#include "matrix/diagonal_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "fileio/fileio.h"
#include "matrix/diagonal.h"

namespace matrix {
namespace {

// The file of DiagonalMatrix({1.0, -2.0, 0.1}), spelt out byte by byte.
const std::string kThreeValues = std::string(
    "\x03\0\0\0\0\0\0\0"                // rows
    "\x03\0\0\0\0\0\0\0"                // cols
    "\x03\0\0\0\0\0\0\0"                // count
    "\0\0\0\0\0\0\xF0\x3F"              // 1.0  = 0x3FF0000000000000
    "\0\0\0\0\0\0\0\xC0"                // -2.0 = 0xC000000000000000
    "\x9A\x99\x99\x99\x99\x99\xB9\x3F",  // 0.1  = 0x3FB999999999999A
    48);

class DiagonalWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the XXXXXX in place.
    char tmpl[] = "/tmp/diagonal_writer_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/tfidf.weights";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

TEST_F(DiagonalWriterTest, WritesHeaderThenValuesLittleEndian) {
  auto f = fileio::File::Create(path_, 0644);
  ASSERT_TRUE(f) << f.error();
  // Starts at a value no write can produce, so the check also shows that the count was stored.
  int64_t bytes = -1;
  auto w = WriteDiagonal(DiagonalMatrix({1.0, -2.0, 0.1}), *f, &bytes);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(bytes, 48);
  EXPECT_EQ(*fileio::ReadWholeFile(path_), kThreeValues);

  // An empty diagonal still has its header; the byte count is optional.
  auto g = fileio::File::Create(path_, 0644);
  ASSERT_TRUE(g) << g.error();
  ASSERT_TRUE(WriteDiagonal(DiagonalMatrix(), *g, nullptr));
  // The path held 48 bytes before, so this also needs Create to have emptied the file.
  EXPECT_EQ(*fileio::ReadWholeFile(path_), std::string(24, '\0'));
}

TEST_F(DiagonalWriterTest, FirstFailingWriteStopsAndReportsBytesSoFar) {
  {
    SCOPED_TRACE("nothing fits");
    // Opening this device succeeds, but each write to it fails with ENOSPC.
    auto f = fileio::File::Create("/dev/full", 0644);
    ASSERT_TRUE(f) << f.error();
    int64_t bytes = -1;
    auto w = WriteDiagonal(DiagonalMatrix({1.0, -2.0, 0.1}), *f, &bytes);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "write /dev/full: no space left on device");
    EXPECT_EQ(bytes, 0);
  }
  {
    // A file size limit of 28 bytes lets the header and half of the first
    // value through; the next write of that field then fails.
    SCOPED_TRACE("the limit falls inside the first value");
    auto f = fileio::File::Create(path_, 0644);
    ASSERT_TRUE(f) << f.error();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore = {}, savedAction;
    ignore.sa_handler = SIG_IGN;
    // By default SIGXFSZ kills the process; once ignored, the write past the limit returns EFBIG
    // instead.
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &savedAction), 0);
    struct rlimit limit = saved;
    // 24 header bytes plus 4 of the first value's 8. Only the soft limit drops, so it can be
    // raised again without privileges.
    limit.rlim_cur = 28;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    int64_t bytes = -1;
    auto w = WriteDiagonal(DiagonalMatrix({1.0, -2.0, 0.1}), *f, &bytes);

    // The limit and the signal action belong to the whole process, so both are restored before any
    // check on the result can leave the test early.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &savedAction, nullptr), 0);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "write " + path_ + ": file too large");
    EXPECT_EQ(bytes, 28);
    EXPECT_EQ(*fileio::ReadWholeFile(path_), kThreeValues.substr(0, 28));
  }
}

}  // namespace
}  // namespace matrix

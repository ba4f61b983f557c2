/*
 * Runs calls that end the process in a child through EXPECT_EXIT, which checks the exit status and
 * matches standard error against a pattern.
 */
#include "base/fatal/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

TEST(FatalDeathTest, PanicWritesOneLineAndExitsWithTwo) {
  EXPECT_EXIT(fatal::Panic("matrix: entry (2, 0) outside a 2 x 3 matrix"),
              testing::ExitedWithCode(2),
              "^panic: matrix: entry \\(2, 0\\) outside a 2 x 3 matrix\n$");
  EXPECT_EXIT(fatal::Check(false, "format: 101 decimals"), testing::ExitedWithCode(2),
              "^panic: format: 101 decimals\n$");
}

TEST(FatalDeathTest, CheckThatHoldsDoesNothing) {
  fatal::Check(true, "never printed");
  SUCCEED();
}

// The descriptor is closed only in the child, whose exit status 0 reports that EBADF came back.
TEST(FatalDeathTest, WriteErrorLineReportsAClosedStandardError) {
  EXPECT_EXIT(
      {
        ::close(STDERR_FILENO);
        std::_Exit(fatal::WriteErrorLine("lost") == EBADF ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

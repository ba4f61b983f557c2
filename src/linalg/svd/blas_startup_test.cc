#include "linalg/svd/blas_startup.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

namespace svd {
namespace {

// This executable links the start-up module, so the libraries loaded with it
// saw one CPU; StartBlas gives back every CPU the process was started with,
// which are those of its parent (the test runner).
TEST(StartBlas, GivesBackTheCpusHiddenWhileLibrariesLoad) {
  cpu_set_t parent;
  ASSERT_EQ(sched_getaffinity(getppid(), sizeof parent, &parent), 0);
  if (CPU_COUNT(&parent) < 2) GTEST_SKIP() << "one CPU: nothing is hidden";
  cpu_set_t seen;
  ASSERT_EQ(sched_getaffinity(0, sizeof seen, &seen), 0);
  EXPECT_EQ(CPU_COUNT(&seen), 1) << "the libraries were shown every CPU";
  StartBlas();
  ASSERT_EQ(sched_getaffinity(0, sizeof seen, &seen), 0);
  EXPECT_TRUE(CPU_EQUAL(&seen, &parent)) << CPU_COUNT(&seen) << " of " << CPU_COUNT(&parent);
}

}  // namespace
}  // namespace svd

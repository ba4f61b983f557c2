/*
 * Covers the text parsers and the choice of the tightest bound with fixed input, then runs Measure
 * once on the live system under a temporary address-space limit. That last test changes a setting
 * of the whole process, so it saves the old limit first and puts it back before judging the
 * result.
 */
#include "base/sysmemory/available_memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sysmemory {
namespace {

TEST(AvailableMemoryTest, ParsesTheSystemsTexts) {
  const std::string meminfo =
      "MemTotal:       24608712 kB\nMemFree:        12000000 kB\n"
      "MemAvailable:   15728640 kB\nBuffers:          100000 kB\n";
  EXPECT_EQ(ParseMemAvailable(meminfo), uint64_t{15728640} * 1024);
  EXPECT_EQ(ParseMemAvailable("MemTotal: 1 kB\n"), std::nullopt);
  EXPECT_EQ(ParseMemAvailable("MemAvailable: lots kB\n"), std::nullopt);
  EXPECT_EQ(ParseMemAvailable("MemAvailable: 12\n"), std::nullopt);  // no unit

  EXPECT_EQ(ParseCgroupBytes("17179869184\n"), uint64_t{17179869184});
  EXPECT_EQ(ParseCgroupBytes("max\n"), std::nullopt);
  EXPECT_EQ(ParseCgroupBytes(""), std::nullopt);

  EXPECT_EQ(ParseCgroupPath("0::/user.slice/job 7.scope\n"), "/user.slice/job 7.scope");
  // A version 1 line ahead of the "0::" line must not hide it.
  EXPECT_EQ(ParseCgroupPath("12:memory:/old\n0::/\n"), "/");
  EXPECT_EQ(ParseCgroupPath("12:memory:/cgroup-v1-only\n"), std::nullopt);
}

TEST(AvailableMemoryTest, TheTightestBoundIsWhatThereIs) {
  Available a;
  EXPECT_EQ(a.Tightest(), std::nullopt);
  // The two bounds of 300 test the tie: the cgroup comes first and must win.
  a.bounds = {{Source::kMemAvailable, 900}, {Source::kCgroup, 300}, {Source::kAddressSpace, 300}};
  ASSERT_TRUE(a.Tightest());
  EXPECT_EQ(a.Tightest()->source, Source::kCgroup);
  EXPECT_EQ(a.Tightest()->bytes, 300u);
}

// An address-space limit shows as a bound no larger than the limit, while
// the machine's MemAvailable is read as well. (Lowering the soft limit is
// undone at the end; the hard limit is left as it was.)
TEST(AvailableMemoryTest, MeasuresTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's runtime maps more address space than any such limit leaves";
#endif
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  // 64 GiB, roomy enough for the test process to keep running under it.
  const rlim_t limit = rlim_t{64} << 30;
  // The soft limit cannot be set above the hard one, so a lower hard limit rules the test out.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < limit) GTEST_SKIP();
  rlimit lowered = saved;
  lowered.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
  const Available a = Measure();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  bool memAvailable = false;
  bool addressSpace = false;
  for (const Bound& b : a.bounds) {
    memAvailable = memAvailable || b.source == Source::kMemAvailable;
    if (b.source == Source::kAddressSpace) {
      addressSpace = true;
      // Strictly below the limit, because a running process has some address space mapped. The
      // next check expects that to be less than half of it, 32 GiB, which would catch a wrong
      // page-to-byte conversion that inflates the mapped size.
      EXPECT_LT(b.bytes, uint64_t{limit});
      EXPECT_GT(b.bytes, uint64_t{limit} / 2);
    }
  }
  EXPECT_TRUE(memAvailable);
  EXPECT_TRUE(addressSpace);
}

}  // namespace
}  // namespace sysmemory

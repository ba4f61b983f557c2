#include "bigpages/huge_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace bigpages {
namespace {

TEST(HugeHeapTest, AddsTheTunableUnlessItIsSet) {
  const struct {
    const char* current;
    std::optional<std::string> want;
  } cases[] = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=1", "glibc.malloc.arena_max=1:glibc.malloc.hugetlb=1"},
      // Set already, to any value, anywhere in the list: left alone.
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.arena_max=1:glibc.malloc.hugetlb=2", std::nullopt},
      // Names that only start like it are other tunables.
      {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TunablesWithHugeHeap(c.current), c.want) << (c.current ? c.current : "(unset)");
  }
}

// Run from a test, where the variable is set already, it must return (and
// leave the environment as it was) rather than run the test program again.
TEST(HugeHeapTest, ReturnsWhenTheTunableIsSet) {
  setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=0", 1);
  char name[] = "huge_heap_test";
  char* argv[] = {name, nullptr};
  RunOnHugeHeap(argv);
  EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.hugetlb=0");
  unsetenv("GLIBC_TUNABLES");
}

}  // namespace
}  // namespace bigpages

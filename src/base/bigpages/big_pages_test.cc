#include "base/bigpages/big_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace bigpages {
namespace {

TEST(BigPagesTest, BlocksAreUsableAndLargeOnesAligned) {
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, kHugePage - 1,
                                  kHugePage, 3 * kHugePage + 17}) {
    void* p = Allocate(bytes);
    ASSERT_NE(p, nullptr) << bytes;
    if (bytes >= kHugePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePage, 0u);
    }
    std::memset(p, 0x5A, bytes);
    if (bytes > 0) {
      EXPECT_EQ(static_cast<unsigned char*>(p)[bytes - 1], 0x5A);
    }
    std::free(p);
  }
}

// Sizes no machine can give, hidden from the compiler's size checks.
std::size_t Impossible() {
  volatile std::size_t bytes = ~std::size_t{0} - 4096;
  return bytes;
}

TEST(BigPagesTest, ImpossibleSizeIsNull) { EXPECT_EQ(Allocate(Impossible()), nullptr); }

// The replaced operator new keeps the standard's contract: it calls the
// new-handler until that gives up, then throws.
int handlerCalls = 0;
void GiveUpAfterTwo() {
  if (++handlerCalls == 2) std::set_new_handler(nullptr);
}

TEST(BigPagesTest, OperatorNewCallsTheHandlerThenThrows) {
  std::set_new_handler(GiveUpAfterTwo);
  handlerCalls = 0;
  EXPECT_THROW((void)::operator new(Impossible()), std::bad_alloc);
  EXPECT_EQ(handlerCalls, 2);
  std::set_new_handler(nullptr);
  std::vector<double> big(kHugePage, 1.0);  // through the replaced operator new
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big.data()) % kHugePage, 0u);
  EXPECT_EQ(big.back(), 1.0);
}

}  // namespace
}  // namespace bigpages

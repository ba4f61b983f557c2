#include "linalg/svd/blas_threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "linalg/svd/lapack_prototypes.h"

namespace svd {
namespace {

// Each run below happens in a child process of its own (a death test), so
// that it starts with no buffer taken and its address-space limit ends with
// it. A child still running after this long is taken for hung.
constexpr unsigned kChildSeconds = 30;

// Limits the address space to what the process has mapped now plus `room`.
bool LimitAddressSpaceToCurrentPlus(std::size_t room) {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlim_t bytes = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

// One product large enough to keep a thread inside OpenBLAS for a while, with
// its inputs and output allocated when it is made.
struct Product {
  static constexpr int kN = 256;
  std::vector<double> a = std::vector<double>(kN * kN, 0.5);
  std::vector<double> b = std::vector<double>(kN * kN, 0.25);
  std::vector<double> c = std::vector<double>(kN * kN);

  void Compute() {
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "N", &kN, &kN, &kN, &one, a.data(), &kN, b.data(), &kN, &zero, c.data(), &kN, 1, 1);
  }
};

// With the buffers for two threads taken, two threads can be inside OpenBLAS
// at once, again and again, with no room left to map another buffer: a
// missing buffer would leave a thread retrying its mapping until the alarm.
//
// Neither thread allocates once the limit is set. A thread's first allocation
// has glibc reserve a 64 MiB arena for it (kept when it happens to be aligned,
// unmapped again otherwise): made after the limit, that mapping takes, for a
// moment or for good, the room the other thread's allocation needs, and the
// std::bad_alloc thrown there would end the child through the joinable
// std::thread (std::terminate). So each thread makes its product first, and
// the barrier's first completion, once both have, sets the limit.
void TwoThreadsInOpenBlasWithoutRoomForMore() {
  alarm(kChildSeconds);
  ScopedBlasThreads oneThread(1);
  if (!ReserveBlasBuffers(2)) _exit(3);
  auto limitOnce = [limited = false]() mutable noexcept {
    if (limited) return;
    limited = true;
    if (!LimitAddressSpaceToCurrentPlus(std::size_t{64} << 20)) _exit(4);
  };
  std::barrier together(2, limitOnce);
  auto work = [&together] {
    Product product;
    together.arrive_and_wait();  // the limit is set here
    for (int i = 0; i < 20; ++i) {
      together.arrive_and_wait();
      product.Compute();
    }
  };
  std::thread second(work);
  work();
  second.join();
  _exit(0);
}

// Without room for a buffer, taking one more is an error at once, while
// buffers already taken still serve.
void NoRoomIsAnError() {
  alarm(kChildSeconds);
  ScopedBlasThreads oneThread(1);
  if (!ReserveBlasBuffers(1)) _exit(3);
  if (!LimitAddressSpaceToCurrentPlus(std::size_t{64} << 20)) _exit(4);
  if (!ReserveBlasBuffers(1)) _exit(5);
  if (ReserveBlasBuffers(2)) _exit(6);
  Product product;
  product.Compute();
  _exit(0);
}

TEST(ReserveBlasBuffersDeathTest, BuffersServeConcurrentCallsAndShortageIsAnError) {
  // The children start this program afresh: with OpenBLAS on one thread from
  // the start, it starts no threads of its own, which would take buffers from
  // the same pool (as the command, which lets it start none).
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs address space beyond the limit these cases set";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(setenv("OPENBLAS_NUM_THREADS", "1", 1), 0);
  EXPECT_EXIT(TwoThreadsInOpenBlasWithoutRoomForMore(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(NoRoomIsAnError(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace svd

#include "linalg/svd/split_work.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <system_error>

#include "linalg/svd/blas_threads.h"

namespace svd {
namespace {

// Kernel sets on which the tests check that split calls give the bits of
// whole ones. The AVX-512 sets (SkylakeX, Cooperlake) do not: some of their
// kernels depend on the size of the whole call.
constexpr const char* kSafeCores[] = {"Haswell",   "Zen",    "Sandybridge", "Nehalem",
                                      "Core2",     "Penryn", "Dunnington",  "Atom",
                                      "Barcelona", "Bobcat", "Prescott"};

// How often a waiting thread polls before it sleeps: the calls of a
// reduction follow each other within microseconds, and waking a sleeping
// thread takes longer than that.
constexpr int kPolls = 1 << 14;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until value differs from old: a short spin, then a blocking wait.
void AwaitChange(const std::atomic<uint32_t>& value, uint32_t old) {
  for (int i = 0; i < kPolls; ++i) {
    if (value.load(std::memory_order_acquire) != old) return;
    Pause();
  }
  while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

}  // namespace

bool SplitsUpdatesSafely() {
  const char* core = BlasCoreName();
  if (core == nullptr) return false;
  return std::any_of(std::begin(kSafeCores), std::end(kSafeCores),
                     [core](const char* safe) { return std::strcmp(core, safe) == 0; });
}

SplitRunner::SplitRunner(const SplitOptions& options) : minSplitEntries_(options.minSplitEntries) {
  int threads = options.threads;
  if (threads <= 0)
    threads = static_cast<int>(std::min(2u, std::max(1u, std::thread::hardware_concurrency())));
  if (threads < 2 || !SplitsUpdatesSafely()) return;
  // Two threads in OpenBLAS at once take two work buffers; without room for
  // the second, every call runs whole on this thread.
  if (!ReserveBlasBuffers(2)) return;
  try {
    helper_ = std::thread([this] { Serve(); });
  } catch (const std::system_error&) {
    // No thread to be had: every call runs whole on this one.
  }
}

SplitRunner::~SplitRunner() {
  if (!helper_.joinable()) return;
  stop_ = true;
  Post(nullptr, nullptr);
  helper_.join();
}

void SplitRunner::Post(void (*run)(void*), void* task) {
  run_ = run;
  task_ = task;
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
}

void SplitRunner::Wait() {
  const uint32_t posted = posted_.load(std::memory_order_relaxed);
  uint32_t seen = finished_.load(std::memory_order_acquire);
  while (seen != posted) {
    AwaitChange(finished_, seen);
    seen = finished_.load(std::memory_order_acquire);
  }
}

void SplitRunner::Serve() {
  uint32_t served = 0;
  for (;;) {
    AwaitChange(posted_, served);
    ++served;
    if (stop_) return;
    run_(task_);
    finished_.store(served, std::memory_order_release);
    finished_.notify_one();
  }
}

}  // namespace svd

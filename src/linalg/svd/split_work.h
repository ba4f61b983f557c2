// svd/split_work: the split runner: cutting a BLAS call's output in two and computing the
// halves on two threads, without changing a bit of the result.
//
// A matrix product computes each column (or row) of its output on its own, so
// the output can be cut in two and each half computed by a call of its own.
// The halves give the bits of the whole call when each falls on the register
// tiles the kernels would use for the whole: cuts are made at multiples of
// kCutAlignment from the start of the output, and only on the OpenBLAS kernel
// sets on which the tests check it (SplitsUpdatesSafely). Elsewhere, and for
// outputs too small to gain from a second thread, the call runs whole.
//
// Each half's call runs on one OpenBLAS thread (the caller holds OpenBLAS to
// one thread, svd/blas_threads); the two calls run at the same time.
#ifndef TRC_SVD_SPLIT_WORK_H_
#define TRC_SVD_SPLIT_WORK_H_

#include <atomic>
#include <cstdint>
#include <thread>

namespace svd {

// Cuts fall at multiples of this from the start of an output: a multiple of
// every register tile of the kernel sets split on.
inline constexpr int64_t kCutAlignment = 32;

// A call reading fewer matrix entries than this runs whole: below it, handing
// half to another thread costs more than it saves.
inline constexpr int64_t kMinSplitEntries = int64_t{1} << 18;

struct SplitOptions {
  // Threads: 1 or 2 (0: two when the machine has two cores or more).
  int threads = 0;
  // Calls reading at least this many entries are split.
  int64_t minSplitEntries = kMinSplitEntries;
};

// Whether the BLAS kernel set in use is one on which a split call is known to
// give the bits of the whole one.
bool SplitsUpdatesSafely();

// Runs split calls, with a helper thread kept for its lifetime (a reduction
// splits thousands of calls, and starting a thread for each would cost more
// than some of them take). Not for use from more than one thread at a time.
class SplitRunner {
 public:
  // Threads: options.threads, or the machine's cores, capped at 2, and 1
  // where SplitsUpdatesSafely() is false, where OpenBLAS cannot have a work
  // buffer for a second thread (ReserveBlasBuffers) or no thread can be
  // started.
  explicit SplitRunner(const SplitOptions& options);
  ~SplitRunner();
  SplitRunner(const SplitRunner&) = delete;
  SplitRunner& operator=(const SplitRunner&) = delete;

  int threads() const { return helper_.joinable() ? 2 : 1; }

  // Runs part(begin, end, slot) over [0, count): whole with slot 0, or cut in
  // two at a multiple of kCutAlignment, [0, cut) on this thread with slot 0
  // and [cut, count) on the helper with slot 1 (slots tell the parts which
  // workspace is theirs). The call reads count * entriesPer entries.
  template <typename Part>
  void Run(int64_t count, int64_t entriesPer, Part&& part) {
    const int64_t cut = count / 2 / kCutAlignment * kCutAlignment;
    if (!helper_.joinable() || cut == 0 || count * entriesPer < minSplitEntries_) {
      part(int64_t{0}, count, 0);
      return;
    }
    auto second = [&] { part(cut, count, 1); };
    Post([](void* task) { (*static_cast<decltype(second)*>(task))(); }, &second);
    part(int64_t{0}, cut, 0);
    Wait();
  }

 private:
  void Post(void (*run)(void*), void* task);
  void Wait();
  void Serve();

  int64_t minSplitEntries_;
  // The task handed over, published by posted_.
  void (*run_)(void*) = nullptr;
  void* task_ = nullptr;
  bool stop_ = false;
  // Tasks posted and finished so far.
  std::atomic<uint32_t> posted_{0};
  std::atomic<uint32_t> finished_{0};
  std::thread helper_;
};

}  // namespace svd

#endif  // TRC_SVD_SPLIT_WORK_H_

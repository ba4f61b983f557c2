#include "matrix/split_work.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "matrix/blas_threads.h"

namespace matrix {
namespace {

// Kernel sets on which the tests check that split calls give the bits of
// whole ones. The AVX-512 sets (SkylakeX, Cooperlake) do not: some of their
// kernels depend on the size of the whole call.
constexpr const char* kSafeCores[] = {"Haswell", "Zen",   "Sandybridge", "Nehalem", "Core2",   "Penryn",
                                      "Dunnington", "Atom", "Barcelona", "Bobcat",  "Prescott"};

}  // namespace

bool SplitsUpdatesSafely() {
  const char* core = BlasCoreName();
  if (core == nullptr) return false;
  return std::any_of(std::begin(kSafeCores), std::end(kSafeCores),
                     [core](const char* safe) { return std::strcmp(core, safe) == 0; });
}

int SplitThreads(const SplitOptions& options) {
  int threads = options.threads;
  if (threads <= 0) threads = static_cast<int>(std::min(2u, std::max(1u, std::thread::hardware_concurrency())));
  if (threads > 1 && !SplitsUpdatesSafely()) threads = 1;
  return std::min(threads, 2);
}

}  // namespace matrix

// train_result_classifiers: trains the result classifier from
// data/pair_output_1.csv and writes data/clf.weights and data/tfidf.weights.
// Arguments and the environment are not read.
#include <sched.h>
#include <unistd.h>

#include <new>

#include "svd/blas_threads.h"
#include "train_result_classifiers/run.h"

namespace {

// A failed allocation (a corpus whose dense term-document copy does not fit,
// say) is a fatal stop like any other error rather than an uncaught
// std::bad_alloc. The message is written without allocating.
[[noreturn]] void OutOfMemory() {
  static constexpr char kMessage[] = "panic: out of memory\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(2);
}

// OpenBLAS starts a pool of threads when it is loaded, before main, one for
// every CPU the process may run on beyond the first. The run never uses it
// (every OpenBLAS call runs on one OpenBLAS thread; the products are split
// over threads of this program's own, svd/split_work), and where no thread
// can be had OpenBLAS prints its own lines and exits. So the process lets
// OpenBLAS see one CPU: the dynamic loader runs this executable's preinit
// functions before any library's initialiser, and main puts the full set of
// CPUs back first thing.
cpu_set_t cpusAtStart;
bool cpusNarrowed = false;

void ShowOneCpuToLibraries(int, char**, char**) {
  if (sched_getaffinity(0, sizeof cpusAtStart, &cpusAtStart) != 0 || CPU_COUNT(&cpusAtStart) < 2) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &cpusAtStart)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  cpusNarrowed = sched_setaffinity(0, sizeof one, &one) == 0;
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kShowOneCpu)(int, char**, char**) =
    &ShowOneCpuToLibraries;

}  // namespace

int main() {
  if (cpusNarrowed) sched_setaffinity(0, sizeof cpusAtStart, &cpusAtStart);
  std::set_new_handler(OutOfMemory);
  // The main thread's OpenBLAS work buffer, taken now: taken inside the
  // factorisation, a buffer that cannot be mapped would hang the run.
  if (!svd::ReserveBlasBuffers(1)) OutOfMemory();
  TrainResultClassifiersGo();
  return 0;
}

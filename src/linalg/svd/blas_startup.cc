#include "linalg/svd/blas_startup.h"

#include <sched.h>

namespace svd {
namespace {

cpu_set_t cpusAtStart;
bool cpusNarrowed = false;

void ShowOneCpuToLibraries(int, char**, char**) {
  if (sched_getaffinity(0, sizeof cpusAtStart, &cpusAtStart) != 0 || CPU_COUNT(&cpusAtStart) < 2)
    return;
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

// In an executable, runs before every library's initialiser. This object is
// linked in because main calls StartBlas.
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kShowOneCpu)(int, char**, char**) = &ShowOneCpuToLibraries;

}  // namespace

void StartBlas() {
  if (cpusNarrowed) sched_setaffinity(0, sizeof cpusAtStart, &cpusAtStart);
}

}  // namespace svd

#include "linalg/svd/blas_startup.h"

#include <sched.h>

#include "linalg/svd/one_cpu.h"

namespace svd {
namespace {

cpu_set_t cpusAtStart;
bool cpusNarrowed = false;

void ShowOneCpuToLibraries(int, char**, char**) { cpusNarrowed = ShowOneCpu(&cpusAtStart); }

// In an executable, runs before every library's initialiser. This object is
// linked in because main calls StartBlas.
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kShowOneCpu)(int, char**, char**) = &ShowOneCpuToLibraries;

}  // namespace

void StartBlas() {
  if (cpusNarrowed) RestoreCpus(cpusAtStart);
}

}  // namespace svd

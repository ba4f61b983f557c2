/*
 * Swaps the calling thread's affinity mask for one CPU and back.
 */
#include "linalg/svd/one_cpu.h"

namespace svd {

bool ShowOneCpu(cpu_set_t* saved) {
  if (sched_getaffinity(0, sizeof *saved, saved) != 0 || CPU_COUNT(saved) < 2) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

// Needs a set ShowOneCpu filled: if sched_getaffinity failed there, nothing was saved.
void RestoreCpus(const cpu_set_t& saved) { sched_setaffinity(0, sizeof saved, &saved); }

}  // namespace svd

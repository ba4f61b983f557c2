// svd/one_cpu: shows the calling thread one CPU while OpenBLAS starts.
//
// OpenBLAS, when it is loaded, starts a pool of threads, one for every CPU
// the loading thread may run on beyond the first; the factorisation never
// uses that pool (see svd/blas_startup.h). A thread that may run on one CPU
// only while OpenBLAS's initialiser runs gets no pool. Both ways OpenBLAS is
// started use this: at process start (svd/blas_startup) and when a program
// loads it only for a factorisation (svd/blas_loader).
#ifndef TRC_SVD_ONE_CPU_H_
#define TRC_SVD_ONE_CPU_H_

#include <sched.h>

namespace svd {

// Narrows the calling thread's CPUs to the first of them, keeping the full
// set in *saved. Returns whether it narrowed them (not when the thread may
// run on one CPU only, or when the system refuses).
bool ShowOneCpu(cpu_set_t* saved);

// Gives the calling thread back the CPUs ShowOneCpu kept.
void RestoreCpus(const cpu_set_t& saved);

}  // namespace svd

#endif  // TRC_SVD_ONE_CPU_H_

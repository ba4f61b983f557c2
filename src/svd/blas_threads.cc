/*
 * Forwards to OpenBLAS's own calls; the scope guard is built on the same functions, so nested
 * guards put counts back in reverse order.
 */
#include "svd/blas_threads.h"

#include "svd/lapack_prototypes.h"

namespace svd {

int BlasThreads() { return openblas_get_num_threads(); }

const char* BlasCoreName() { return openblas_get_corename(); }

void SetBlasThreads(int threads) { openblas_set_num_threads(threads); }

ScopedBlasThreads::ScopedBlasThreads(int threads) : previous_(BlasThreads()) {
  SetBlasThreads(threads);
}

ScopedBlasThreads::~ScopedBlasThreads() { SetBlasThreads(previous_); }

}  // namespace svd

#include "matrix/blas_threads.h"

// From OpenBLAS (libopenblas), declared here rather than through its cblas.h,
// which Debian keeps in a per-variant include directory.
extern "C" {
int openblas_get_num_threads(void);
void openblas_set_num_threads(int num_threads);
char* openblas_get_corename(void);
}

namespace matrix {

int BlasThreads() { return openblas_get_num_threads(); }

const char* BlasCoreName() { return openblas_get_corename(); }

void SetBlasThreads(int threads) { openblas_set_num_threads(threads); }

ScopedBlasThreads::ScopedBlasThreads(int threads) : previous_(BlasThreads()) {
  SetBlasThreads(threads);
}

ScopedBlasThreads::~ScopedBlasThreads() { SetBlasThreads(previous_); }

}  // namespace matrix

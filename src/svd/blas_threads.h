// svd/blas_threads: the number of threads OpenBLAS may use, and a guard that
// pins it for a scope. OpenBLAS may split a routine's work differently with
// more threads, and with it the order in which partial sums are added; pinning
// the count makes results independent of OPENBLAS_NUM_THREADS and of the
// number of cores. The setting is process-wide: not for concurrent use.
#ifndef TRC_SVD_BLAS_THREADS_H_
#define TRC_SVD_BLAS_THREADS_H_

namespace svd {

// The number of threads OpenBLAS currently uses.
int BlasThreads();

// The name of the kernel set OpenBLAS picked for this processor (or the one
// OPENBLAS_CORETYPE named), such as "Haswell".
const char* BlasCoreName();

// Sets the number of threads OpenBLAS uses from the next call on.
void SetBlasThreads(int threads);

// Sets the thread count on construction and puts the previous one back on
// destruction.
class ScopedBlasThreads {
 public:
  explicit ScopedBlasThreads(int threads);
  ~ScopedBlasThreads();
  ScopedBlasThreads(const ScopedBlasThreads&) = delete;
  ScopedBlasThreads& operator=(const ScopedBlasThreads&) = delete;

 private:
  int previous_;
};

}  // namespace svd

#endif  // TRC_SVD_BLAS_THREADS_H_

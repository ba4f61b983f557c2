// svd/blas_threads: OpenBLAS's process-wide state: the number of threads it
// may use, a guard that pins that number for a scope, and its work buffers.
// OpenBLAS may split a routine's work differently with
// more threads, and with it the order in which partial sums are added; pinning
// the count makes results independent of OPENBLAS_NUM_THREADS and of the
// number of cores. The setting is process-wide: not for concurrent use.
#ifndef TRC_SVD_BLAS_THREADS_H_
#define TRC_SVD_BLAS_THREADS_H_

#include <cstddef>
#include <expected>
#include <string>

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

// The size of one OpenBLAS work buffer (its BUFFER_SIZE on x86-64).
inline constexpr std::size_t kBlasBufferBytes = std::size_t{128} << 20;

// Has OpenBLAS map, now, the work buffers that `threads` threads calling it at
// the same time need (one each). Left to itself OpenBLAS maps a buffer
// (kBlasBufferBytes) inside the first call that finds none free, and when the
// mapping fails (the process is short of address space: RLIMIT_AS,
// RLIMIT_DATA) it retries for ever. Here each new mapping is tried first, so
// that shortage becomes an error. Buffers are kept until the process ends: a
// call for no more threads than an earlier one does nothing. Not while another
// thread is inside an OpenBLAS call. Threads OpenBLAS starts itself (with more
// than one OpenBLAS thread) take buffers from the same pool, so the promise
// holds for a process in which it has started none.
std::expected<void, std::string> ReserveBlasBuffers(int threads);

}  // namespace svd

#endif  // TRC_SVD_BLAS_THREADS_H_

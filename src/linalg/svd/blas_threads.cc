#include "linalg/svd/blas_threads.h"

#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include "linalg/svd/blas_library.h"
#include "linalg/svd/lapack_prototypes.h"
#include "linalg/svd/svd.h"

namespace svd {

namespace {

// Room for what OpenBLAS allocates besides the buffer when it maps one.
constexpr std::size_t kBufferSlack = std::size_t{4} << 20;

// Buffers known to be in OpenBLAS's pool.
int reservedBuffers = 0;

// Whether a buffer can be mapped now, with the mapping OpenBLAS makes.
bool CanMapBuffer() {
  void* probe = ::mmap(nullptr, kBlasBufferBytes + kBufferSlack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, kBlasBufferBytes + kBufferSlack);
  return true;
}

}  // namespace

int BlasThreads() { return openblas_get_num_threads(); }

const char* BlasCoreName() { return openblas_get_corename(); }

void SetBlasThreads(int threads) { openblas_set_num_threads(threads); }

ScopedBlasThreads::ScopedBlasThreads(int threads) : previous_(BlasThreads()) {
  SetBlasThreads(threads);
}

ScopedBlasThreads::~ScopedBlasThreads() { SetBlasThreads(previous_); }

std::expected<void, std::string> ReserveBlasBuffers(int threads) {
  if (threads <= reservedBuffers) return {};
  // Holding every buffer at once makes OpenBLAS hand out the ones it has and
  // map the missing ones; given back, all stay in its pool.
  std::vector<void*> held;
  held.reserve(static_cast<std::size_t>(threads));
  std::expected<void, std::string> result;
  for (int i = 0; i < threads; ++i) {
    if (i >= reservedBuffers && !CanMapBuffer()) {
      result = std::unexpected("cannot map OpenBLAS work buffer " + std::to_string(i + 1) + " of " +
                               std::to_string(threads) + ": out of memory");
      break;
    }
    held.push_back(blas_memory_alloc(0));
  }
  reservedBuffers = std::max(reservedBuffers, static_cast<int>(held.size()));
  for (void* buffer : held) blas_memory_free(buffer);
  return result;
}

std::expected<void, std::string> ReserveFactorisationBuffer() {
  if (auto loaded = LoadBlas(); !loaded) return loaded;
  if (!ReserveBlasBuffers(1)) return std::unexpected(std::string(kOutOfMemory));
  return {};
}

}  // namespace svd

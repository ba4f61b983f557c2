#include "base/bigpages/big_pages.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace bigpages {

void* Allocate(std::size_t bytes) noexcept {
  if (bytes < kHugePage) return std::malloc(bytes == 0 ? 1 : bytes);
  // Large blocks are mapped on their own and unmapped when freed, never
  // carved from the heap: malloc would otherwise raise its mapping
  // threshold after the first large free, and heap memory once advised
  // for huge pages would hand 2 MiB to later small blocks.
  static const bool fixedThreshold = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHugePage)) == 1;
  (void)fixedThreshold;
  void* p = nullptr;
  if (posix_memalign(&p, kHugePage, bytes) != 0) return nullptr;
  // Advice only: where the kernel has no huge pages to give, the block is
  // used on small pages as before.
  constexpr std::size_t kPage = 4096;
  madvise(p, (bytes + kPage - 1) / kPage * kPage, MADV_HUGEPAGE);
  return p;
}

void* AllocateOrThrow(std::size_t bytes) {
  for (;;) {
    if (void* p = Allocate(bytes)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace bigpages

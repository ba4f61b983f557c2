// bigpages: large blocks of memory on transparent huge pages.
//
// A first touch of fresh memory costs a page fault per 4 KiB page; the
// features of a corpus and the solver's vectors are tens of megabytes
// filled once, and on a virtual machine those faults took as long as
// tokenising the text. Blocks of at least kHugePage bytes are therefore
// aligned to 2 MiB and advised for huge pages (madvise MADV_HUGEPAGE), which
// the kernel honours when its transparent huge pages are "madvise" or
// "always" and ignores otherwise. Resident memory grows by at most the part
// of the last 2 MiB of a block that stays untouched.
//
// Linking the object library trc_bigpages into an executable replaces the
// global operator new with one that allocates through Allocate (smaller
// blocks go to malloc as before; the new-handler is called and
// std::bad_alloc thrown as the standard requires), so every container of the
// program takes part. Memory from Allocate is released with free(), which is
// what the default operator delete does.
// The smaller blocks reach huge pages through malloc's own setting
// (huge_heap.h).
#ifndef TRC_BIGPAGES_BIG_PAGES_H_
#define TRC_BIGPAGES_BIG_PAGES_H_

#include <cstddef>

namespace bigpages {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// At least `bytes` bytes (one when 0), or null when there is no memory;
// blocks of kHugePage bytes or more start on a 2 MiB boundary and are
// advised for huge pages.
void* Allocate(std::size_t bytes) noexcept;

}  // namespace bigpages

#endif  // TRC_BIGPAGES_BIG_PAGES_H_

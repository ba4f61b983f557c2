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
// what the default operator delete does. Smaller blocks stay on malloc's
// heap as they are: a corpus's texts are not many small blocks but one
// block of their own (textarena::Arena), which comes from Allocate directly,
// in a program and in the Python module alike.
#ifndef TRC_BIGPAGES_BIG_PAGES_H_
#define TRC_BIGPAGES_BIG_PAGES_H_

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace bigpages {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// At least `bytes` bytes (one when 0), or null when there is no memory;
// blocks of kHugePage bytes or more start on a 2 MiB boundary and are
// advised for huge pages.
void* Allocate(std::size_t bytes) noexcept;

// Allocate, failing as operator new fails: while there is no memory the
// new-handler is called (a command's ends the process with its message), and
// std::bad_alloc is thrown when there is none (the Python module's case).
void* AllocateOrThrow(std::size_t bytes);

// A standard allocator over Allocate, for the large arrays that are worth
// huge pages in every program and in the Python module, which keeps the
// interpreter's operator new.
template <typename T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <typename U>
  Allocator(const Allocator<U>&) noexcept {}  // NOLINT: allocators convert
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateOrThrow(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <typename U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace bigpages

#endif  // TRC_BIGPAGES_BIG_PAGES_H_

// bigpages/huge_heap: malloc's heap on transparent huge pages.
//
// Blocks below kHugePage come from glibc's malloc, a corpus's texts among
// them: tens of thousands of strings that fault in their 4 KiB pages one
// by one (reading and parsing 22 MB of CSV took 0.15 to 0.2 s on a virtual
// machine, 0.07 s with the heap on huge pages). glibc advises its heap for
// huge pages, growing and trimming it 2 MiB at a time, only when the
// tunable glibc.malloc.hugetlb is 1 when the program starts, and only the
// environment variable GLIBC_TUNABLES can say so.
#ifndef TRC_BIGPAGES_HUGE_HEAP_H_
#define TRC_BIGPAGES_HUGE_HEAP_H_

#include <optional>
#include <string>
#include <string_view>

namespace bigpages {

// The value GLIBC_TUNABLES takes to add glibc.malloc.hugetlb=1 to `current`
// (null when unset), or none when `current` sets that tunable already, to
// whatever value.
std::optional<std::string> TunablesWithHugeHeap(const char* current);

// Where the kernel gives transparent huge pages ("always" or "madvise") and
// GLIBC_TUNABLES does not set glibc.malloc.hugetlb, runs the program again
// (/proc/self/exe, the same arguments and environment) with the tunable
// added; otherwise, or when that fails, returns and the program goes on
// as it is. Call it early in main, before any thread starts, and once the
// process runs on the CPUs it should (the new program keeps them).
void RunOnHugeHeap(char** argv) noexcept;

}  // namespace bigpages

#endif  // TRC_BIGPAGES_HUGE_HEAP_H_

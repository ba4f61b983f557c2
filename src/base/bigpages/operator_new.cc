// The program's global operator new (see big_pages.h). The array, nothrow
// and sized forms of libstdc++ forward to this one; the default operator
// delete frees with free().
#include <new>

#include "base/bigpages/big_pages.h"

void* operator new(std::size_t bytes) { return bigpages::AllocateOrThrow(bytes); }

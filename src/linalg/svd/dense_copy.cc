#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "linalg/svd/svd.h"

namespace svd {
namespace {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages, before anything touches them. A dense copy is written once
// in full right after it is allocated; with 4 KiB pages that first touch is
// one page fault per 4 KiB, which on some virtual machines costs more than
// the copy itself. Only advice: where transparent huge pages are off or
// unsupported nothing changes. Small buffers are left alone.
void AdviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (bytes < 4 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Has the kernel provide the pages of [data, data + bytes) now, half of them
// on a second thread, so that the cost of providing them (zeroing, and on
// virtual machines the host backing them, together most of the time of a
// large dense copy) is shared by two cores. Where the kernel cannot populate
// pages ahead (before Linux 5.14), or for small buffers, nothing happens here
// and the first writes fault the pages in as before.
void PopulatePages(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < 16 * kHuge || std::thread::hardware_concurrency() < 2) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kPage - 1);
  const std::uintptr_t middle = (first + (last - first) / 2) & ~(kHuge - 1);
  auto populate = [](std::uintptr_t from, std::uintptr_t to) {
    // Advice only: on failure the writes that follow fault the pages in.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  };
  try {
    std::thread second(populate, middle, last);
    populate(first, middle);
    second.join();
  } catch (const std::system_error&) {
    // No second thread: the writes fault the pages in.
  }
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

matrix::DenseMatrix DenseCopy(const matrix::SparseMatrix& x) {
  const int64_t rows = x.rows();
  const int64_t cols = x.cols();
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  std::vector<double> storage;
  storage.reserve(count);
  AdviseHugePages(storage.data(), count * sizeof(double));
  PopulatePages(storage.data(), count * sizeof(double));
  storage.resize(count);
  // Straight into the column-major storage: every stored row index is inside
  // the matrix by construction, so no per-entry check is needed.
  double* out = storage.data();
  const int64_t* colStart = x.colStart().data();
  const int64_t* rowIndex = x.rowIndex().data();
  const double* values = x.values().data();
  for (int64_t c = 0; c < cols; ++c) {
    double* column = out + c * rows;
    for (int64_t k = colStart[c]; k < colStart[c + 1]; ++k) column[rowIndex[k]] = values[k];
  }
  auto dense = matrix::DenseMatrix::FromColumnMajor(rows, cols, std::move(storage));
  // The shape is the matrix's own, so it always fits the values.
  return std::move(*dense);
}

}  // namespace svd

#include "matrix/sparse.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "fileio/fileio.h"

namespace matrix {
namespace {

std::size_t Idx(int64_t i) { return static_cast<std::size_t>(i); }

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

std::expected<SparseMatrix, std::string> SparseMatrix::FromCompressedColumns(
    int64_t rows, int64_t cols, std::vector<int64_t> colStart, std::vector<int64_t> rowIndex,
    std::vector<double> values) {
  if (rows < 0 || cols < 0) {
    return std::unexpected("negative sparse shape " + std::to_string(rows) + " x " +
                           std::to_string(cols));
  }
  if (static_cast<int64_t>(colStart.size()) != cols + 1) {
    return std::unexpected(std::to_string(colStart.size()) + " column offsets for " +
                           std::to_string(cols) + " columns");
  }
  if (rowIndex.size() != values.size()) {
    return std::unexpected(std::to_string(rowIndex.size()) + " row indexes for " +
                           std::to_string(values.size()) + " values");
  }
  if (colStart.front() != 0 || colStart.back() != static_cast<int64_t>(values.size())) {
    return std::unexpected("column offsets must run from 0 to " + std::to_string(values.size()));
  }
  // Ascending offsets from 0 to the entry count keep every column in range.
  for (int64_t c = 0; c < cols; ++c) {
    if (colStart[Idx(c + 1)] < colStart[Idx(c)]) {
      return std::unexpected("column offsets decrease at column " + std::to_string(c));
    }
  }
  for (int64_t c = 0; c < cols; ++c) {
    const int64_t begin = colStart[Idx(c)];
    const int64_t end = colStart[Idx(c + 1)];
    for (int64_t k = begin; k < end; ++k) {
      const int64_t r = rowIndex[Idx(k)];
      if (r < 0 || r >= rows) {
        return std::unexpected("row " + std::to_string(r) + " outside " + std::to_string(rows) +
                               " rows in column " + std::to_string(c));
      }
      if (k > begin && r <= rowIndex[Idx(k - 1)]) {
        return std::unexpected("rows not strictly increasing in column " + std::to_string(c));
      }
      if (values[Idx(k)] == 0.0) {
        return std::unexpected("stored zero at (" + std::to_string(r) + ", " + std::to_string(c) + ")");
      }
    }
  }
  SparseMatrix m;
  m.rows_ = rows;
  m.cols_ = cols;
  m.colStart_ = std::move(colStart);
  m.rowIndex_ = std::move(rowIndex);
  m.values_ = std::move(values);
  return m;
}

double SparseMatrix::At(int64_t r, int64_t c) const {
  if (r < 0 || r >= rows_ || c < 0 || c >= cols_) {
    fileio::FatalStop("matrix: entry (" + std::to_string(r) + ", " + std::to_string(c) +
                      ") outside a " + std::to_string(rows_) + " x " + std::to_string(cols_) +
                      " sparse matrix");
  }
  const auto begin = rowIndex_.begin() + colStart_[Idx(c)];
  const auto end = rowIndex_.begin() + colStart_[Idx(c + 1)];
  const auto it = std::lower_bound(begin, end, r);
  if (it == end || *it != r) return 0.0;
  return values_[Idx(it - rowIndex_.begin())];
}

std::vector<int64_t> SparseMatrix::RowNonZeroCounts() const {
  std::vector<int64_t> counts(Idx(rows_), 0);
  for (int64_t r : rowIndex_) ++counts[Idx(r)];
  return counts;
}

void SparseMatrix::ScaleRows(const DiagonalMatrix& d) {
  if (d.size() != rows_) {
    fileio::FatalStop("matrix: cannot scale the rows of a " + std::to_string(rows_) + " x " +
                      std::to_string(cols_) + " sparse matrix by a diagonal of size " +
                      std::to_string(d.size()));
  }
  // Compacts in place: out <= k always, and every column start moves to the
  // number of entries kept before it.
  std::size_t out = 0;
  for (int64_t c = 0; c < cols_; ++c) {
    const int64_t begin = colStart_[Idx(c)];
    const int64_t end = colStart_[Idx(c + 1)];
    colStart_[Idx(c)] = static_cast<int64_t>(out);
    for (int64_t k = begin; k < end; ++k) {
      const int64_t r = rowIndex_[Idx(k)];
      const double v = d.values()[Idx(r)] * values_[Idx(k)];
      if (v == 0.0) continue;
      rowIndex_[out] = r;
      values_[out] = v;
      ++out;
    }
  }
  colStart_[Idx(cols_)] = static_cast<int64_t>(out);
  rowIndex_.resize(out);
  values_.resize(out);
}

DenseMatrix SparseMatrix::ToDense() const {
  const std::size_t count = Idx(rows_) * Idx(cols_);
  std::vector<double> storage;
  storage.reserve(count);
  AdviseHugePages(storage.data(), count * sizeof(double));
  PopulatePages(storage.data(), count * sizeof(double));
  storage.resize(count);
  // Straight into the column-major storage: every stored row index is inside
  // the matrix by construction, so no per-entry check is needed.
  double* out = storage.data();
  const int64_t* rowIndex = rowIndex_.data();
  const double* values = values_.data();
  for (int64_t c = 0; c < cols_; ++c) {
    double* column = out + c * rows_;
    for (int64_t k = colStart_[Idx(c)]; k < colStart_[Idx(c + 1)]; ++k) column[rowIndex[k]] = values[k];
  }
  auto dense = DenseMatrix::FromColumnMajor(rows_, cols_, std::move(storage));
  // The shape is the matrix's own, so it always fits the values.
  return std::move(*dense);
}

void SparseMatrixBuilder::Add(int64_t row, double value) {
  minRow_ = std::min(minRow_, row);
  maxRow_ = std::max(maxRow_, row);
  pending_.push_back({row, value});
}

void SparseMatrixBuilder::EndColumn() {
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Pending& a, const Pending& b) { return a.row < b.row; });
  for (std::size_t i = 0; i < pending_.size();) {
    const int64_t row = pending_[i].row;
    double sum = pending_[i].value;
    for (++i; i < pending_.size() && pending_[i].row == row; ++i) sum += pending_[i].value;
    if (sum == 0.0) continue;
    rowIndex_.push_back(row);
    values_.push_back(sum);
  }
  pending_.clear();
  colStart_.push_back(static_cast<int64_t>(values_.size()));
}

std::expected<SparseMatrix, std::string> SparseMatrixBuilder::Finish(int64_t rows) && {
  if (!pending_.empty()) return std::unexpected(std::string("sparse column added to but not ended"));
  if (rows < 0) return std::unexpected("negative row count " + std::to_string(rows));
  if (minRow_ < 0) return std::unexpected("negative row index " + std::to_string(minRow_));
  if (maxRow_ >= rows) {
    return std::unexpected("row index " + std::to_string(maxRow_) + " outside " +
                           std::to_string(rows) + " rows");
  }
  SparseMatrix m;
  m.rows_ = rows;
  m.cols_ = cols();
  m.colStart_ = std::move(colStart_);
  m.rowIndex_ = std::move(rowIndex_);
  m.values_ = std::move(values_);
  return m;
}

}  // namespace matrix

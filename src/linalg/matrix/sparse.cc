/*
 * Keeps a matrix as compressed columns under three rules: offsets ascend from 0 to the entry
 * count, rows strictly increase within a column, and no zero is stored. Finished arrays enter
 * through FromCompressedColumns, which checks these rules before moving them in. The builder
 * instead gathers one column in pending_, and EndColumn sorts, sums and appends it, so Finish has
 * only row bounds and an open column left to check. At needs the row order for its search,
 * RowNonZeroCounts needs the absence of zeros and duplicates, and ScaleRows compacts the arrays to
 * keep the rules true.
 */
#include "linalg/matrix/sparse.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/fatal/fatal.h"

namespace matrix {
namespace {

std::size_t Idx(int64_t i) { return static_cast<std::size_t>(i); }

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
  // The size check above guarantees at least one offset, even for zero columns, so front() and
  // back() are valid here.
  if (colStart.front() != 0 || colStart.back() != static_cast<int64_t>(values.size())) {
    return std::unexpected("column offsets must run from 0 to " + std::to_string(values.size()));
  }
  // Ascending offsets from 0 to the entry count keep every column in range.
  for (int64_t c = 0; c < cols; ++c) {
    if (colStart[Idx(c + 1)] < colStart[Idx(c)]) {
      return std::unexpected("column offsets decrease at column " + std::to_string(c));
    }
  }
  // Entries are read only after all offsets have passed. With offsets {0, 5, 2} and two entries,
  // checking column by column would read past the end of rowIndex before reaching the decrease.
  for (int64_t c = 0; c < cols; ++c) {
    const int64_t begin = colStart[Idx(c)];
    const int64_t end = colStart[Idx(c + 1)];
    for (int64_t k = begin; k < end; ++k) {
      const int64_t r = rowIndex[Idx(k)];
      if (r < 0 || r >= rows) {
        return std::unexpected("row " + std::to_string(r) + " outside " + std::to_string(rows) +
                               " rows in column " + std::to_string(c));
      }
      // The first entry of a column has no predecessor; without k > begin it would be compared
      // with the last row of an earlier column.
      if (k > begin && r <= rowIndex[Idx(k - 1)]) {
        return std::unexpected("rows not strictly increasing in column " + std::to_string(c));
      }
      if (values[Idx(k)] == 0.0) {
        return std::unexpected("stored zero at (" + std::to_string(r) + ", " + std::to_string(c) +
                               ")");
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
    fatal::Panic("matrix: entry (" + std::to_string(r) + ", " + std::to_string(c) + ") outside a " +
                 std::to_string(rows_) + " x " + std::to_string(cols_) + " sparse matrix");
  }
  const auto begin = rowIndex_.begin() + colStart_[Idx(c)];
  const auto end = rowIndex_.begin() + colStart_[Idx(c + 1)];
  const auto it = std::lower_bound(begin, end, r);
  // The end test must come first: end may be the start of the next column, whose row could equal r
  // by chance, or the end of the whole array.
  if (it == end || *it != r) return 0.0;
  return values_[Idx(it - rowIndex_.begin())];
}

std::vector<int64_t> SparseMatrix::RowNonZeroCounts() const {
  std::vector<int64_t> counts(Idx(rows_), 0);
  // One increment per stored entry counts columns, because a row appears at most once in a column.
  for (int64_t r : rowIndex_) ++counts[Idx(r)];
  return counts;
}

void SparseMatrix::ScaleRows(const DiagonalMatrix& d) {
  if (d.size() != rows_) {
    fatal::Panic("matrix: cannot scale the rows of a " + std::to_string(rows_) + " x " +
                 std::to_string(cols_) + " sparse matrix by a diagonal of size " +
                 std::to_string(d.size()));
  }
  // Compacts in place: out <= k always, and every column start moves to the
  // number of entries kept before it.
  std::size_t out = 0;
  for (int64_t c = 0; c < cols_; ++c) {
    const int64_t begin = colStart_[Idx(c)];
    const int64_t end = colStart_[Idx(c + 1)];
    // The old bounds are read before this write. The next offset still holds its old value when
    // the following iteration needs it.
    colStart_[Idx(c)] = static_cast<int64_t>(out);
    for (int64_t k = begin; k < end; ++k) {
      const int64_t r = rowIndex_[Idx(k)];
      const double v = d.values()[Idx(r)] * values_[Idx(k)];
      // Testing the product also drops entries where two non-zero factors underflow to zero.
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

void SparseMatrixBuilder::Add(int64_t row, double value) {
  // The extremes are recorded here because a row whose sum cancels never reaches rowIndex_, yet
  // Finish must still reject it if it is out of range.
  minRow_ = std::min(minRow_, row);
  maxRow_ = std::max(maxRow_, row);
  pending_.push_back({row, value});
}

void SparseMatrixBuilder::EndColumn() {
  // Stability keeps equal rows in the order they were added, which fixes the rounding of their
  // sum.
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
  // An empty column, or one whose sums all cancel, repeats the previous offset.
  colStart_.push_back(static_cast<int64_t>(values_.size()));
}

std::expected<SparseMatrix, std::string> SparseMatrixBuilder::Finish(int64_t rows) && {
  if (!pending_.empty())
    return std::unexpected(std::string("sparse column added to but not ended"));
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

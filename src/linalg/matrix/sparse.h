// matrix/sparse: a sparse rows x cols matrix of doubles in compressed sparse
// column form, and a builder that appends one column at a time.
//
// Column c holds the entries colStart()[c] .. colStart()[c + 1] - 1 of
// rowIndex() and values(); within a column the row indexes are strictly
// increasing, and only non-zero values are stored (an entry that becomes zero,
// for instance through ScaleRows, is removed). Indexes outside the matrix and
// a diagonal of the wrong size are programming errors and end the process
// (fatal::Check).
#ifndef TRC_MATRIX_SPARSE_H_
#define TRC_MATRIX_SPARSE_H_

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <vector>

#include "linalg/matrix/dense.h"
#include "linalg/matrix/diagonal.h"

namespace matrix {

class SparseMatrix {
 public:
  // The 0 x 0 matrix.
  SparseMatrix() : colStart_{0} {}

  // Takes finished arrays: colStart has cols + 1 ascending offsets from 0 to
  // the number of entries, rowIndex and values one element per entry. Fails,
  // with a text saying what is wrong, on negative sizes, malformed offsets, a
  // row outside [0, rows), rows not strictly increasing in a column, or a
  // stored zero.
  static std::expected<SparseMatrix, std::string> FromCompressedColumns(
      int64_t rows, int64_t cols, std::vector<int64_t> colStart, std::vector<int64_t> rowIndex,
      std::vector<double> values);

  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  // The number of stored (non-zero) entries.
  int64_t nonZeros() const { return static_cast<int64_t>(values_.size()); }
  // Entry (r, c); 0 when not stored.
  double At(int64_t r, int64_t c) const;

  const std::vector<int64_t>& colStart() const { return colStart_; }
  const std::vector<int64_t>& rowIndex() const { return rowIndex_; }
  const std::vector<double>& values() const { return values_; }

  // For every row, the number of columns with a non-zero entry in that row.
  std::vector<int64_t> RowNonZeroCounts() const;

  // Replaces this matrix by d * this: entry (r, c) becomes d.At(r) * value.
  // d.size() must equal rows(). Entries whose product is zero are dropped.
  void ScaleRows(const DiagonalMatrix& d);

 private:
  friend class SparseMatrixBuilder;

  int64_t rows_ = 0;
  int64_t cols_ = 0;
  std::vector<int64_t> colStart_;
  std::vector<int64_t> rowIndex_;
  std::vector<double> values_;
};

// Builds a SparseMatrix column by column when the number of rows is only known
// at the end:
//
//   SparseMatrixBuilder b;
//   b.Add(2, 1.0); b.Add(0, 1.0); b.Add(2, 1.0); b.EndColumn();  // column 0
//   b.EndColumn();                                               // column 1, empty
//   auto m = std::move(b).Finish(3);  // 3 x 2: (0,0) = 1, (2,0) = 2
class SparseMatrixBuilder {
 public:
  // Adds value to entry (row, current column). Additions to the same row are
  // summed in the order they were made. Rows may come in any order.
  void Add(int64_t row, double value);
  // Closes the current column: its entries are sorted by row and sums that are
  // zero are dropped. The next Add goes to the next column.
  void EndColumn();
  // The number of closed columns.
  int64_t cols() const { return static_cast<int64_t>(colStart_.size()) - 1; }

  // The rows x cols() matrix. Fails if rows is negative, a row index is outside
  // [0, rows), or values were added after the last EndColumn.
  std::expected<SparseMatrix, std::string> Finish(int64_t rows) &&;

 private:
  struct Pending {
    int64_t row;
    double value;
  };
  std::vector<Pending> pending_;
  std::vector<int64_t> colStart_{0};
  std::vector<int64_t> rowIndex_;
  std::vector<double> values_;
  // Smallest and largest row passed to Add, for the checks in Finish.
  int64_t minRow_ = std::numeric_limits<int64_t>::max();
  int64_t maxRow_ = -1;
};

}  // namespace matrix

#endif  // TRC_MATRIX_SPARSE_H_

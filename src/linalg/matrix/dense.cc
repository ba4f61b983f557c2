/*
 * Builds column-major matrices and guards access to their entries. A shape that arrives with
 * values is checked and refused with an error text, whereas a negative shape given to the
 * constructor or an index out of range ends the process. Row-major input is rearranged through
 * Set, so Index alone decides where an entry lives.
 */
#include "linalg/matrix/dense.h"

#include <utility>

#include "base/fatal/fatal.h"

namespace matrix {
namespace {

std::string Shape(int64_t rows, int64_t cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

// Checks sizes for the factories: both >= 0 and rows * cols == count.
std::expected<void, std::string> CheckShape(int64_t rows, int64_t cols, std::size_t count) {
  if (rows < 0 || cols < 0) return std::unexpected("negative matrix shape " + Shape(rows, cols));
  // rows * cols == count, without letting the product wrap around.
  const bool fits = cols == 0
                        ? count == 0
                        : count % static_cast<uint64_t>(cols) == 0 &&
                              count / static_cast<uint64_t>(cols) == static_cast<uint64_t>(rows);
  // For 2^33 x 2^31 with no values the product would wrap to 0 and seem to match; the division
  // yields 0 rows instead of 2^33, so the shape is refused.
  if (!fits) {
    return std::unexpected(std::to_string(count) + " values for a " + Shape(rows, cols) +
                           " matrix");
  }
  return {};
}

}  // namespace

DenseMatrix::DenseMatrix(int64_t rows, int64_t cols) : rows_(rows), cols_(cols) {
  if (rows < 0 || cols < 0) fatal::Panic("matrix: negative dense shape " + Shape(rows, cols));
  data_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0.0);
}

std::expected<DenseMatrix, std::string> DenseMatrix::FromColumnMajor(int64_t rows, int64_t cols,
                                                                     std::vector<double> values) {
  if (auto ok = CheckShape(rows, cols, values.size()); !ok) return std::unexpected(ok.error());
  DenseMatrix m;
  m.rows_ = rows;
  m.cols_ = cols;
  m.data_ = std::move(values);
  return m;
}

std::expected<DenseMatrix, std::string> DenseMatrix::FromRowMajor(
    int64_t rows, int64_t cols, const std::vector<double>& values) {
  if (auto ok = CheckShape(rows, cols, values.size()); !ok) return std::unexpected(ok.error());
  DenseMatrix m(rows, cols);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) m.Set(r, c, values[static_cast<std::size_t>(r * cols + c)]);
  }
  return m;
}

std::size_t DenseMatrix::Index(int64_t r, int64_t c) const {
  // Each index needs its own test: in a 2 x 3 matrix, (2, 0) would give offset 2, which is inside
  // the data but belongs to (0, 1).
  if (r < 0 || r >= rows_ || c < 0 || c >= cols_) {
    fatal::Panic("matrix: entry (" + std::to_string(r) + ", " + std::to_string(c) + ") outside a " +
                 Shape(rows_, cols_) + " matrix");
  }
  return static_cast<std::size_t>(r) +
         static_cast<std::size_t>(c) * static_cast<std::size_t>(rows_);
}

}  // namespace matrix

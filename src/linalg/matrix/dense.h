// matrix/dense: a dense rows x cols matrix of doubles stored column by column
// (column-major, leading dimension = rows), the layout LAPACK takes, so data()
// can be handed to it directly. Indexes outside the matrix are programming
// errors and end the process (fatal::Check). (Products and transposes for
// tests are in matrix/products.)
#ifndef TRC_MATRIX_DENSE_H_
#define TRC_MATRIX_DENSE_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace matrix {

class DenseMatrix {
 public:
  // The 0 x 0 matrix.
  DenseMatrix() = default;
  // A rows x cols matrix of zeros; both must be >= 0.
  DenseMatrix(int64_t rows, int64_t cols);

  // Takes rows * cols values, column after column. Fails on negative sizes or
  // a value count that does not match.
  static std::expected<DenseMatrix, std::string> FromColumnMajor(int64_t rows, int64_t cols,
                                                                 std::vector<double> values);
  // Takes rows * cols values, row after row (convenient for literals).
  static std::expected<DenseMatrix, std::string> FromRowMajor(int64_t rows, int64_t cols,
                                                              const std::vector<double>& values);

  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  double At(int64_t r, int64_t c) const { return data_[Index(r, c)]; }
  void Set(int64_t r, int64_t c, double value) { data_[Index(r, c)] = value; }

  // rows * cols values, entry (r, c) at r + c * rows.
  double* data() { return data_.data(); }
  const double* data() const { return data_.data(); }
  const std::vector<double>& values() const { return data_; }

 private:
  std::size_t Index(int64_t r, int64_t c) const;

  int64_t rows_ = 0;
  int64_t cols_ = 0;
  std::vector<double> data_;
};

}  // namespace matrix

#endif  // TRC_MATRIX_DENSE_H_

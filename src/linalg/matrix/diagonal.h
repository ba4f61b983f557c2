// matrix/diagonal: an n x n diagonal matrix held as its n diagonal values.
// Entries off the diagonal are zero and are not stored. Indexes outside
// [0, size) are a programming error and end the process (fatal::Check).
#ifndef TRC_MATRIX_DIAGONAL_H_
#define TRC_MATRIX_DIAGONAL_H_

#include <cstdint>
#include <utility>
#include <vector>

namespace matrix {

class DiagonalMatrix {
 public:
  // The 0 x 0 matrix.
  DiagonalMatrix() = default;
  // The size() x size() matrix whose entry (i, i) is values[i].
  explicit DiagonalMatrix(std::vector<double> values) : values_(std::move(values)) {}

  // n: the matrix is n x n.
  int64_t size() const { return static_cast<int64_t>(values_.size()); }
  // Entry (i, i).
  double At(int64_t i) const;
  // The diagonal, entry (i, i) at index i.
  const std::vector<double>& values() const { return values_; }

 private:
  std::vector<double> values_;
};

}  // namespace matrix

#endif  // TRC_MATRIX_DIAGONAL_H_

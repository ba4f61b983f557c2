// svd/test_matrices: inputs shared by the factorisation tests: a bit-for-bit
// comparison, pseudo-random matrices and a table of matrices of every shape
// class the factorisation treats differently. (Matrices built from real text
// are in testing/text_matrices.)
#ifndef TRC_SVD_TEST_MATRICES_H_
#define TRC_SVD_TEST_MATRICES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "linalg/matrix/dense.h"

namespace svd::testing {

using matrix::DenseMatrix;

// Whether a holds the same doubles as b (count of them), bit for bit.
bool SameBits(const std::vector<double>& a, const double* b, std::size_t count);
bool SameBits(const std::vector<double>& a, const std::vector<double>& b);

// Entries uniform in [-1, 1), from a fixed seed.
DenseMatrix RandomMatrix(int64_t rows, int64_t cols, uint64_t seed);

struct NamedMatrix {
  std::string name;
  std::function<DenseMatrix()> make;
};

// Square, tall and wide matrices on both sides of dgesvd's QR/LQ crossover,
// N = 1, rank-deficient, repeated singular values, zero columns, all zero,
// small ones and ones large enough for the rotation-log method.
std::vector<NamedMatrix> ShapeTable();

}  // namespace svd::testing

#endif  // TRC_SVD_TEST_MATRICES_H_

/*
 * Checks the transpose and product routines on matrices small enough to work out by hand, then the
 * summation order, an empty inner dimension and the panic on mismatched shapes.
 */
#include "linalg/matrix/products.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "linalg/matrix/dense.h"

namespace matrix {
namespace {

TEST(Products, TransposeAndMultiply) {
  const DenseMatrix a = *DenseMatrix::FromRowMajor(2, 3, {1, 2, 3, 4, 5, 6});
  const DenseMatrix at = Transpose(a);
  ASSERT_EQ(at.rows(), 3);
  ASSERT_EQ(at.cols(), 2);
  for (int64_t r = 0; r < 2; ++r) {
    for (int64_t c = 0; c < 3; ++c) EXPECT_EQ(at.At(c, r), a.At(r, c));
  }

  const DenseMatrix p = Multiply(a, at);  // 2 x 2
  // p is symmetric, so the list reads the same by rows or by columns: 1 + 4 + 9 = 14, 4 + 10 + 18
  // = 32, 16 + 25 + 36 = 77.
  EXPECT_EQ(p.values(), (std::vector<double>{14, 32, 32, 77}));
  const DenseMatrix q = Multiply(at, a);  // 3 x 3
  ASSERT_EQ(q.rows(), 3);
  EXPECT_EQ(q.At(0, 0), 17);
  EXPECT_EQ(q.At(2, 1), 3 * 2 + 6 * 5);

  // Products are added in increasing order of the inner index: (1e16 + 1) - 1e16.
  const DenseMatrix row = *DenseMatrix::FromRowMajor(1, 3, {1e16, 1, -1e16});
  const DenseMatrix ones = *DenseMatrix::FromRowMajor(3, 1, {1, 1, 1});
  // In double precision 1e16 + 1 rounds back to 1e16, so the sum ends at 0; adding the 1 last
  // would give 1.
  EXPECT_EQ(Multiply(row, ones).At(0, 0), 0.0);

  // An empty inner dimension gives zeros.
  EXPECT_EQ(Multiply(DenseMatrix(2, 0), DenseMatrix(0, 3)).values(), std::vector<double>(6, 0.0));
}

TEST(ProductsDeathTest, MismatchedShapesStopTheProcess) {
  const DenseMatrix a(2, 3);
  EXPECT_DEATH(Multiply(a, a), "panic: matrix: cannot multiply a 2 x 3 matrix by a 2 x 3 matrix");
}

}  // namespace
}  // namespace matrix

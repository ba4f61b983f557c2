/*
 * Checks storage order, refusal of bad shapes and the fatal index check, mostly on a 2 x 3 matrix,
 * whose unequal sides make swapped rows and columns show.
 */
#include "linalg/matrix/dense.h"

#include <gtest/gtest.h>

#include <vector>

namespace matrix {
namespace {

TEST(DenseMatrix, StoresColumnByColumn) {
  auto m = DenseMatrix::FromRowMajor(2, 3, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rows(), 2);
  EXPECT_EQ(m->cols(), 3);
  EXPECT_EQ(m->At(1, 0), 4);
  EXPECT_EQ(m->At(0, 2), 3);
  EXPECT_EQ(m->values(), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  // Offset 3 is 1 + 1 * 2, so a write through the raw pointer must be visible through At.
  m->data()[3] = 50;  // entry (1, 1)
  EXPECT_EQ(m->At(1, 1), 50);
  m->Set(0, 1, -2);
  EXPECT_EQ(m->data()[2], -2);

  auto byColumns = DenseMatrix::FromColumnMajor(2, 3, {1, 4, 2, 5, 3, 6});
  ASSERT_TRUE(byColumns);
  EXPECT_EQ(byColumns->At(1, 2), 6);

  EXPECT_EQ(DenseMatrix(3, 2).values(), std::vector<double>(6, 0.0));
}

TEST(DenseMatrix, FactoriesRejectMismatchedShapes) {
  struct Case {
    const char* name;
    int64_t rows, cols;
    std::size_t count;
  } cases[] = {
      {"too few", 2, 3, 5},
      {"too many", 2, 3, 7},
      {"negative rows", -2, -3, 6},
      {"zero columns with values", 4, 0, 1},
      {"product wraps around", int64_t{1} << 33, int64_t{1} << 31, 0},
  };
  // The negative case has -2 * -3 = 6 values, so a test of the product alone would let it pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DenseMatrix::FromColumnMajor(c.rows, c.cols, std::vector<double>(c.count)));
    EXPECT_FALSE(DenseMatrix::FromRowMajor(c.rows, c.cols, std::vector<double>(c.count)));
  }
  // A side of zero is a valid shape, and the other side is still remembered.
  auto empty = DenseMatrix::FromColumnMajor(0, 4, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->cols(), 4);
}

TEST(DenseMatrixDeathTest, MisuseStopsTheProcess) {
  const DenseMatrix a(2, 3);
  EXPECT_DEATH(a.At(2, 0), "panic: matrix: entry \\(2, 0\\) outside a 2 x 3 matrix");
  EXPECT_DEATH(a.At(0, -1), "outside a 2 x 3 matrix");
}

}  // namespace
}  // namespace matrix

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "linalg/matrix/sparse.h"
#include "linalg/svd/svd.h"

namespace svd {
namespace {

using matrix::DenseMatrix;
using matrix::SparseMatrix;
using matrix::SparseMatrixBuilder;

// Four terms over three documents, the middle one without a word:
//   doc 0: t0 t1 t2 t2      doc 1: (no word)      doc 2: t0 t0 t3
SparseMatrix ThreeDocuments() {
  return *SparseMatrix::FromCompressedColumns(4, 3, {0, 3, 3, 5}, {0, 1, 2, 0, 3}, {1, 1, 2, 2, 1});
}

TEST(DenseCopy, FillsInZerosColumnByColumn) {
  const SparseMatrix m = ThreeDocuments();
  const DenseMatrix d = DenseCopy(m);
  ASSERT_EQ(d.rows(), 4);
  ASSERT_EQ(d.cols(), 3);
  EXPECT_EQ(d.values(), (std::vector<double>{1, 1, 2, 0,     // column 0
                                             0, 0, 0, 0,     // column 1
                                             2, 0, 0, 1}));  // column 2

  // Built column by column instead, the same matrix gives the same copy.
  SparseMatrixBuilder b;
  for (auto [row, value] : {std::pair<int64_t, double>{2, 2}, {0, 1}, {1, 1}}) b.Add(row, value);
  b.EndColumn();
  b.EndColumn();
  for (auto [row, value] : {std::pair<int64_t, double>{3, 1}, {0, 2}}) b.Add(row, value);
  b.EndColumn();
  auto same = std::move(b).Finish(4);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(DenseCopy(*same).values(), d.values());
}

TEST(DenseCopy, EmptyShapes) {
  struct Case {
    std::string name;
    int64_t rows;
    int64_t cols;
  };
  for (const Case& c : {Case{"no column at all", 0, 0}, Case{"rows, no column", 5, 0},
                        Case{"columns, no row", 0, 3}}) {
    SCOPED_TRACE(c.name);
    SparseMatrixBuilder b;
    for (int64_t j = 0; j < c.cols; ++j) b.EndColumn();
    auto m = std::move(b).Finish(c.rows);
    ASSERT_TRUE(m) << m.error();
    const DenseMatrix d = DenseCopy(*m);
    EXPECT_EQ(d.rows(), c.rows);
    EXPECT_EQ(d.cols(), c.cols);
    EXPECT_EQ(d.values().size(), 0u);
  }
}

// Large enough (64 MiB) for its pages to be populated up front, on two threads
// where there are two cores: every entry still lands where it belongs, and
// every other one is zero.
TEST(DenseCopy, LargeCopyHoldsEveryEntry) {
  const int64_t rows = 4096;
  const int64_t cols = 2048;
  SparseMatrixBuilder b;
  for (int64_t j = 0; j < cols; ++j) {
    b.Add((j * 7) % rows, 1.0 + static_cast<double>(j));
    b.Add(rows - 1 - j, -0.5);
    b.EndColumn();
  }
  auto m = std::move(b).Finish(rows);
  ASSERT_TRUE(m) << m.error();
  const DenseMatrix d = DenseCopy(*m);
  ASSERT_EQ(d.values().size(), static_cast<std::size_t>(rows * cols));
  int64_t nonZeros = 0;
  for (int64_t j = 0; j < cols; ++j) {
    for (int64_t i = 0; i < rows; ++i) {
      const double v = d.data()[i + j * rows];
      if (v != 0) ++nonZeros;
      ASSERT_EQ(v, m->At(i, j)) << "entry (" << i << ", " << j << ")";
    }
  }
  EXPECT_EQ(nonZeros, m->nonZeros());
}

}  // namespace
}  // namespace svd

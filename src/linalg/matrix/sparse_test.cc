/*
 * Builds one small matrix through the builder and checks its arrays, lookups, row counts and
 * scaling against values worked out by hand. The same arrays then go back through
 * FromCompressedColumns, which must accept them unchanged and reject a table of malformed
 * variants. The remaining tests cover what Finish refuses or accepts, and the panics on a wrong
 * index or diagonal size.
 */
#include "linalg/matrix/sparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace matrix {
namespace {

// Four terms over three documents, fed the way a term counter does: one Add
// of 1 per word occurrence, in text order.
//   doc 0: t2 t0 t2 t1      doc 1: (no word)      doc 2: t3 t0 t0
class SparseFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SparseMatrixBuilder b;
    for (int64_t t : {2, 0, 2, 1}) b.Add(t, 1.0);
    b.EndColumn();
    // The second call closes a column that received no Add, which gives the empty document 1.
    b.EndColumn();
    for (int64_t t : {3, 0, 0}) b.Add(t, 1.0);
    b.EndColumn();
    EXPECT_EQ(b.cols(), 3);
    auto built = std::move(b).Finish(4);
    // A fatal failure leaves SetUp here, so the error case is never dereferenced below.
    ASSERT_TRUE(built) << built.error();
    m_ = std::move(*built);
  }
  SparseMatrix m_;
};

TEST_F(SparseFixture, BuilderSortsAndSumsEachColumn) {
  EXPECT_EQ(m_.rows(), 4);
  EXPECT_EQ(m_.cols(), 3);
  EXPECT_EQ(m_.nonZeros(), 5);
  // Document 0 has three distinct terms, document 1 none and document 2 two, so the offsets run 0,
  // 3, 3, 5.
  EXPECT_EQ(m_.colStart(), (std::vector<int64_t>{0, 3, 3, 5}));
  EXPECT_EQ(m_.rowIndex(), (std::vector<int64_t>{0, 1, 2, 0, 3}));
  EXPECT_EQ(m_.values(), (std::vector<double>{1, 1, 2, 2, 1}));
  EXPECT_EQ(m_.At(2, 0), 2);
  EXPECT_EQ(m_.At(3, 0), 0);  // absent below the last stored row
  EXPECT_EQ(m_.At(1, 1), 0);  // empty column
  EXPECT_EQ(m_.At(0, 2), 2);
  EXPECT_EQ(m_.At(2, 2), 0);  // absent between stored rows

  // Document frequency: a repeated word counts once per document.
  EXPECT_EQ(m_.RowNonZeroCounts(), (std::vector<int64_t>{2, 1, 1, 1}));
}

TEST_F(SparseFixture, ScaleRowsMultipliesEachRowAndDropsZeros) {
  m_.ScaleRows(DiagonalMatrix({0.0, 0.5, std::log(1.5), -3}));
  // Row 0 had weight 0: its entries are gone, and so is its frequency.
  EXPECT_EQ(m_.nonZeros(), 3);
  // Column 0 loses row 0 and keeps two entries, column 1 stays empty, and column 2 keeps only row
  // 3, giving 0, 2, 2, 3.
  EXPECT_EQ(m_.colStart(), (std::vector<int64_t>{0, 2, 2, 3}));
  EXPECT_EQ(m_.rowIndex(), (std::vector<int64_t>{1, 2, 3}));
  // Exact comparison works because ScaleRows performs the same single multiplication on the same
  // doubles.
  EXPECT_EQ(m_.values(), (std::vector<double>{0.5, std::log(1.5) * 2, -3}));
  EXPECT_EQ(m_.At(0, 2), 0);
  EXPECT_EQ(m_.RowNonZeroCounts(), (std::vector<int64_t>{0, 1, 1, 1}));
}

TEST_F(SparseFixture, FromCompressedColumnsTakesTheSameArrays) {
  // The accessors return const references, so the arrays are copied into the call and m_ stays
  // intact for the comparisons below.
  auto same = SparseMatrix::FromCompressedColumns(4, 3, m_.colStart(), m_.rowIndex(), m_.values());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->rows(), 4);
  EXPECT_EQ(same->cols(), 3);
  EXPECT_EQ(same->colStart(), m_.colStart());
  EXPECT_EQ(same->rowIndex(), m_.rowIndex());
  EXPECT_EQ(same->values(), m_.values());
}

TEST(SparseMatrix, FromCompressedColumnsRejectsMalformedArrays) {
  // Each case breaks one rule and keeps the earlier ones, so it reaches its own check. For
  // example, {0, 5, 2} starts at 0 and ends at the entry count, and only the decrease after 5
  // gives it away.
  struct Case {
    const char* name;
    int64_t rows, cols;
    std::vector<int64_t> colStart, rowIndex;
    std::vector<double> values;
  } cases[] = {
      {"negative rows", -1, 1, {0, 0}, {}, {}},
      {"too few offsets", 3, 2, {0, 1}, {0}, {1}},
      {"offsets not from 0", 3, 1, {1, 1}, {0}, {1}},
      {"offsets not to the end", 3, 1, {0, 1}, {0, 1}, {1, 1}},
      {"offsets decrease", 3, 3, {0, 2, 1, 2}, {0, 1}, {1, 1}},
      {"offset past the end", 3, 2, {0, 5, 2}, {0, 1}, {1, 1}},
      {"more rows than values", 3, 1, {0, 1}, {0, 1}, {1}},
      {"row out of range", 3, 1, {0, 1}, {3}, {1}},
      {"negative row", 3, 1, {0, 1}, {-1}, {1}},
      {"rows decrease", 3, 1, {0, 2}, {2, 1}, {1, 1}},
      {"duplicate row", 3, 1, {0, 2}, {1, 1}, {1, 1}},
      {"stored zero", 3, 1, {0, 1}, {1}, {0.0}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arrays are moved out of the case, which is why the loop takes it by non-const reference.
    auto m = SparseMatrix::FromCompressedColumns(c.rows, c.cols, std::move(c.colStart),
                                                 std::move(c.rowIndex), std::move(c.values));
    EXPECT_FALSE(m);
  }
  // A row repeated in different columns is fine.
  EXPECT_TRUE(SparseMatrix::FromCompressedColumns(3, 2, {0, 1, 2}, {1, 1}, {1, 1}));
}

TEST(SparseMatrixBuilder, FinishChecksRowsAndOpenColumns) {
  {
    SCOPED_TRACE("row beyond the final row count");
    SparseMatrixBuilder b;
    // With 3 rows the last valid index is 2, so row 3 is the first one outside.
    b.Add(3, 1);
    b.EndColumn();
    EXPECT_FALSE(std::move(b).Finish(3));
  }
  {
    SCOPED_TRACE("negative row");
    SparseMatrixBuilder b;
    b.Add(1, 1);
    // The largest row, 1, is valid, so only the recorded minimum can make Finish fail.
    b.Add(-1, 1);
    b.EndColumn();
    EXPECT_FALSE(std::move(b).Finish(3));
  }
  {
    SCOPED_TRACE("column not ended");
    SparseMatrixBuilder b;
    b.Add(0, 1);
    EXPECT_FALSE(std::move(b).Finish(3));
  }
  {
    SCOPED_TRACE("values that cancel are not stored; later rows and columns may stay empty");
    SparseMatrixBuilder b;
    b.Add(1, 1.5);
    b.Add(0, 2);
    // Row 1 sums to 1.5 - 1.5 = 0 and is dropped, leaving row 0 as the only entry.
    b.Add(1, -1.5);
    b.EndColumn();
    b.EndColumn();
    auto m = std::move(b).Finish(5);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->rows(), 5);
    EXPECT_EQ(m->cols(), 2);
    EXPECT_EQ(m->rowIndex(), (std::vector<int64_t>{0}));
    // The counts cover all 5 rows, including those no Add ever named.
    EXPECT_EQ(m->RowNonZeroCounts(), (std::vector<int64_t>{1, 0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("no column at all");
    // With no Add the largest row is still -1, which is below a row count of 0, so the bounds
    // check passes.
    auto m = SparseMatrixBuilder().Finish(0);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->cols(), 0);
    EXPECT_EQ(m->colStart(), (std::vector<int64_t>{0}));
    EXPECT_EQ(m->nonZeros(), 0);
  }
}

TEST(SparseMatrixDeathTest, MisuseStopsTheProcess) {
  SparseMatrix m = *SparseMatrix::FromCompressedColumns(2, 1, {0, 1}, {1}, {4});
  // Row 2 is the first index past the end. The parentheses are escaped because EXPECT_DEATH
  // matches a regular expression.
  EXPECT_DEATH(m.At(2, 0), "panic: matrix: entry \\(2, 0\\) outside a 2 x 1 sparse matrix");
  EXPECT_DEATH(
      m.ScaleRows(DiagonalMatrix({1, 2, 3})),
      "panic: matrix: cannot scale the rows of a 2 x 1 sparse matrix by a diagonal of size 3");
  EXPECT_DEATH(DiagonalMatrix({1}).At(1),
               "panic: matrix: diagonal index 1 outside a diagonal of size 1");
}

}  // namespace
}  // namespace matrix

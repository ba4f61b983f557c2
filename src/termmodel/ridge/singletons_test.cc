#include "termmodel/ridge/singletons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "termmodel/ridge/dense_testing.h"

namespace ridge {
namespace {

using termfeatures::CsrMatrix;

using testing::Dense;
using testing::DenseRidge;

// 40 rows over 12 columns, each in several rows except column 5, which only
// row 7 holds; with `singletons`, also columns of one row each from column
// 12 on: rows r % 4 == 0 hold none, the others one to three. Without, column
// 5 is held by rows 7 and 8 and no column by one row only.
CsrMatrix MakeMatrix(bool singletons = true) {
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> u(0.1, 2);
  CsrMatrix x;
  x.rows = 40;
  uint32_t next = 12;
  for (int64_t r = 0; r < x.rows; ++r) {
    for (uint32_t c = 0; c < 12; ++c) {
      const bool held = c == 5 ? r == 7 || (!singletons && r == 8) : (r + c) % 3 != 0;
      if (!held) continue;
      x.col.push_back(c);
      x.value.push_back(u(g));
    }
    for (int64_t k = 0; singletons && k < r % 4; ++k) {
      x.col.push_back(next++);
      x.value.push_back(u(g));
    }
    x.rowStart.push_back(x.nonZeros());
  }
  x.cols = next;
  return x;
}

// The same matrix with its columns shuffled (rows sorted again), so that a
// row's singletons lie between its shared columns.
CsrMatrix Shuffled(const CsrMatrix& x) {
  std::vector<uint32_t> to(static_cast<std::size_t>(x.cols));
  for (std::size_t j = 0; j < to.size(); ++j) to[j] = static_cast<uint32_t>(j);
  std::shuffle(to.begin(), to.end(), std::mt19937_64(9));
  CsrMatrix out = x;
  for (int64_t r = 0; r < x.rows; ++r) {
    std::vector<std::pair<uint32_t, double>> row;
    for (int64_t e = x.rowStart[r]; e < x.rowStart[r + 1]; ++e) {
      row.emplace_back(to[x.col[e]], x.value[e]);
    }
    std::sort(row.begin(), row.end());
    for (std::size_t k = 0; k < row.size(); ++k) {
      out.col[static_cast<std::size_t>(x.rowStart[r]) + k] = row[k].first;
      out.value[static_cast<std::size_t>(x.rowStart[r]) + k] = row[k].second;
    }
  }
  return out;
}

TEST(MergedSingletons, GivesTheOptimumOfTheUnmergedProblem) {
  const CsrMatrix x = MakeMatrix();
  std::vector<double> y(static_cast<std::size_t>(x.rows));
  for (int64_t r = 0; r < x.rows; ++r) y[r] = std::sin(static_cast<double>(r)) + (r % 3 == 0);
  CsrMatrix merged = x;
  const MergedSingletons f = MergedSingletons::Merge(merged);
  // 11 kept columns (column 5 is merged into row 7's), then one for each of
  // the 30 rows with singletons; the rows' shared entries unchanged and in
  // order.
  EXPECT_EQ(f.columnsBefore(), x.cols);
  EXPECT_EQ(f.merged(), x.cols - 11);
  ASSERT_EQ(merged.cols, 11 + 30);
  for (int64_t r = 0; r < x.rows; ++r) {
    const int64_t singles = r % 4 + (r == 7 ? 1 : 0);
    EXPECT_EQ(merged.rowStart[r + 1] - merged.rowStart[r],
              x.rowStart[r + 1] - x.rowStart[r] - singles + (singles > 0 ? 1 : 0))
        << r;
  }
  CsrMatrix restored = merged;
  f.UnmergeRows(restored);
  EXPECT_EQ(restored.cols, x.cols);
  EXPECT_EQ(restored.rowStart, x.rowStart);
  EXPECT_EQ(restored.col, x.col);
  EXPECT_EQ(restored.value, x.value);
  for (const double lambda : {0.05, 1.0, 20.0}) {
    SCOPED_TRACE(lambda);
    const Eigen::VectorXd want = DenseRidge(Dense(x), y, lambda);
    const Eigen::VectorXd small = DenseRidge(Dense(merged), y, lambda);
    const std::vector<double> got =
        f.Unmerge(std::span<const double>(small.data() + 1, static_cast<std::size_t>(merged.cols)));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(x.cols));
    EXPECT_NEAR(small(0), want(0), 1e-10);
    for (int64_t j = 0; j < x.cols; ++j) EXPECT_NEAR(got[j], want(j + 1), 1e-10) << j;
  }
}

// Singletons between shared columns: the rows come back in order, and the
// weights still solve the whole problem.
TEST(MergedSingletons, UnmergesRowsWhoseSingletonsLieBetweenSharedColumns) {
  const CsrMatrix x = Shuffled(MakeMatrix());
  std::vector<double> y(static_cast<std::size_t>(x.rows));
  for (int64_t r = 0; r < x.rows; ++r) y[r] = std::cos(static_cast<double>(r));
  CsrMatrix merged = x;
  const MergedSingletons f = MergedSingletons::Merge(merged);
  EXPECT_EQ(f.merged(), x.cols - 11);
  EXPECT_EQ(merged.cols, 11 + 30);
  const Eigen::VectorXd want = DenseRidge(Dense(x), y, 0.7);
  const Eigen::VectorXd small = DenseRidge(Dense(merged), y, 0.7);
  const std::vector<double> got =
      f.Unmerge(std::span<const double>(small.data() + 1, static_cast<std::size_t>(merged.cols)));
  for (int64_t j = 0; j < x.cols; ++j) EXPECT_NEAR(got[j], want(j + 1), 1e-10) << j;
  f.UnmergeRows(merged);
  EXPECT_EQ(merged.cols, x.cols);
  EXPECT_EQ(merged.rowStart, x.rowStart);
  EXPECT_EQ(merged.col, x.col);
  EXPECT_EQ(merged.value, x.value);
}

TEST(MergedSingletons, LeavesAMatrixWithoutSingletonsAsItIs) {
  CsrMatrix x = MakeMatrix(/*singletons=*/false);
  const CsrMatrix before = x;
  const MergedSingletons f = MergedSingletons::Merge(x);
  EXPECT_EQ(f.merged(), 0);
  EXPECT_EQ(x.cols, before.cols);
  EXPECT_EQ(x.col, before.col);
  EXPECT_EQ(x.value, before.value);
  EXPECT_EQ(x.rowStart, before.rowStart);
  std::vector<double> w(static_cast<std::size_t>(x.cols));
  for (std::size_t j = 0; j < w.size(); ++j) w[j] = static_cast<double>(j) + 0.5;
  EXPECT_EQ(f.Unmerge(w), w);
  f.UnmergeRows(x);
  EXPECT_EQ(x.col, before.col);
  EXPECT_EQ(x.rowStart, before.rowStart);
}

}  // namespace
}  // namespace ridge

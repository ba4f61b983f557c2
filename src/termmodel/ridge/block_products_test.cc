/*
 * Checks that products and fits on separately held blocks equal those of the in-process Products
 * bit for bit. A seeded random matrix is given to Products directly and, cut at the same row
 * starts, to a runner that copies each block's rows and calls the block kernels on the copies.
 * Both sides then go through the same products, cross-validation and exact solve, and their
 * results are compared as bit patterns, so a changed order of addition can show up even where the
 * values agree to rounding.
 */
#include "termmodel/ridge/block_products.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <random>
#include <vector>

#include "termmodel/ridge/lambda_path.h"
#include "termmodel/ridge/solver.h"

namespace ridge {
namespace {

using termfeatures::CsrMatrix;

// Keeps about 15% of the cells, plus column r % m in each row, so no row is empty; with 90 rows
// and 40 columns every column is hit at least twice too. Values lie between -0.5 and 1.5, so sums
// meet both signs. The same seed gives the same matrix within a run.
CsrMatrix RandomMatrix(int64_t n, int64_t m, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  CsrMatrix x;
  x.rows = n;
  x.cols = m;
  for (int64_t r = 0; r < n; ++r) {
    for (int64_t c = 0; c < m; ++c) {
      if (u(g) < 0.15 || c == r % m) {
        x.col.push_back(static_cast<uint32_t>(c));
        x.value.push_back(u(g) * 2 - 0.5);
      }
    }
    x.rowStart.push_back(x.nonZeros());
  }
  return x;
}

// The blocks of one matrix, each computed from its own copy of its rows (a
// block elsewhere holds nothing else), handed back in block order.
class CopiedBlocks final : public BlockRunner {
 public:
  CopiedBlocks(const CsrMatrix& x, std::vector<int64_t> starts) : starts_(std::move(starts)) {
    // The row count closes the last block, so block b always ends at starts_[b + 1]: starts 0, 30,
    // 30, 31, 77 with 90 rows give five blocks, of 30, 0, 1, 46 and 13 rows.
    starts_.push_back(x.rows);
    for (std::size_t b = 0; b + 1 < starts_.size(); ++b) {
      Held h;
      for (int64_t r = starts_[b]; r < starts_[b + 1]; ++r) {
        for (int64_t e = x.rowStart[r]; e < x.rowStart[r + 1]; ++e) {
          h.col.push_back(x.col[e]);
          h.value.push_back(x.value[e]);
        }
        // Offsets count from the block's own first entry, not the matrix's, as RowBlock requires.
        h.rowStart.push_back(static_cast<int64_t>(h.col.size()));
      }
      // A share needs each column once and in ascending order; a repeated column would have its
      // value added twice when the shares are summed.
      for (const uint32_t c : h.col) {
        if (std::find(h.cols.begin(), h.cols.end(), c) == h.cols.end()) h.cols.push_back(c);
      }
      std::sort(h.cols.begin(), h.cols.end());
      held_.push_back(std::move(h));
    }
    cols_ = x.cols;
  }
  int blocks() const override { return static_cast<int>(held_.size()); }
  int64_t blockStart(int b) const override { return starts_[static_cast<std::size_t>(b)]; }
  // Computes the blocks last to first and hands them over first to last, so the result must not
  // depend on when a block ran. The sums and dots therefore have to be kept until all the blocks
  // are done.
  void Gram(std::span<const double> v, BlockRowSet set, const TakeShare& take) const override {
    for (int b = blocks() - 1; b >= 0; --b) {  // run in any order...
      std::vector<double> sum(static_cast<std::size_t>(cols_), 0.0);
      dots_[b] = BlockGram(Block(b), set, v, sum);
      shares_[b] = ShareOf(sum, held_[b].cols);
    }
    for (int b = 0; b < blocks(); ++b)
      take(b, {held_[b].cols, shares_[b], dots_[b]});  // ...taken in order
  }
  void Transpose(std::span<const double> z, BlockRowSet set, bool squared,
                 const TakeShare& take) const override {
    for (int b = 0; b < blocks(); ++b) {
      std::vector<double> sum(static_cast<std::size_t>(cols_), 0.0);
      const auto begin = static_cast<std::size_t>(blockStart(b));
      // The kernel reads z by local row number, so it gets just the block's stretch of the whole
      // vector.
      BlockTranspose(Block(b), set,
                     z.subspan(begin, static_cast<std::size_t>(blockStart(b + 1)) - begin), squared,
                     sum);
      const std::vector<double> share = ShareOf(sum, held_[b].cols);
      take(b, {held_[b].cols, share, 0});
    }
  }
  void Forward(std::span<const double> v, BlockRowSet set, const TakeRows& take) const override {
    for (int b = 0; b < blocks(); ++b) {
      std::vector<double> rows(static_cast<std::size_t>(blockStart(b + 1) - blockStart(b)));
      BlockForward(Block(b), set, v, rows);
      take(b, rows);
    }
  }

 private:
  struct Held {
    // Starts with the leading 0, so a block without rows still has a valid rowStart and counts 0
    // rows.
    std::vector<int64_t> rowStart{0};
    std::vector<uint32_t> col;
    std::vector<double> value;
    std::vector<uint32_t> cols;
  };
  // The spans point into held_, which does not change after construction.
  RowBlock Block(int b) const {
    const Held& h = held_[static_cast<std::size_t>(b)];
    return {h.rowStart, h.col, h.value, blockStart(b)};
  }
  std::vector<int64_t> starts_;
  std::vector<Held> held_;
  int64_t cols_ = 0;
  // Results of the latest Gram call, mutable because Gram is const; they live here so that the
  // spans handed to take stay valid during the call.
  mutable std::map<int, double> dots_;
  mutable std::map<int, std::vector<double>> shares_;
};

// Compares bit patterns because == takes -0.0 and +0.0 as equal, and telling them apart is part of
// what is tested. On a mismatch ASSERT_EQ leaves this helper, not the test that called it.
void ExpectSameBits(std::span<const double> a, std::span<const double> b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint64_t>(a[i]), std::bit_cast<uint64_t>(b[i])) << i;
  }
}

// Products on blocks held elsewhere are Products with the same block starts,
// to the bit: every product on every row set, the λ curve and the solution.
TEST(BlockProducts, AreProductsWithTheSameBlocks) {
  const CsrMatrix x = RandomMatrix(90, 40, 7);
  std::vector<double> y(90);
  // The targets cycle through 0, 0.5, 1, 0.25 and 0.75.
  for (std::size_t r = 0; r < y.size(); ++r) y[r] = static_cast<double>((r * 7) % 5) / 4;
  std::vector<double> v(40);
  // Positive up to j = 6, about zero at j = 7 and negative from there on, so that the products mix
  // signs.
  for (std::size_t j = 0; j < v.size(); ++j) v[j] = 1.0 / static_cast<double>(j + 3) - 0.1;
  Workers workers(2);
  // A single block covers the start of the sum alone; the second list adds later blocks, among
  // them an empty one and one of a single row.
  for (const std::vector<int64_t>& starts :
       {std::vector<int64_t>{0}, std::vector<int64_t>{0, 30, 30, 31, 77}}) {
    const Products local(x, workers, starts);
    const CopiedBlocks blocks(x, starts);
    const BlockProducts remote(blocks, workers, x.cols);
    const std::vector<uint8_t> folds = AssignFolds(x.rows, 3);
    // All rows, then all but fold 1, then fold 2 alone.
    for (const RowSet set :
         {RowSet{}, RowSet{folds.data(), 1, false, 3}, RowSet{folds.data(), 2, true, 3}}) {
      std::vector<double> a(40), b(40), fa(90), fb(90);
      EXPECT_EQ(std::bit_cast<uint64_t>(local.Gram(v, a, set)),
                std::bit_cast<uint64_t>(remote.Gram(v, b, set)));
      ExpectSameBits(a, b);
      local.Transpose(y, a, set, true);
      remote.Transpose(y, b, set, true);
      ExpectSameBits(a, b);
      local.Forward(v, fa, set);
      remote.Forward(v, fb, set);
      ExpectSameBits(fa, fb);
    }
    const std::vector<double> grid = LambdaGrid(1.0);
    const LambdaChoice ca = CrossValidateTerms(local, y, 3, grid, kCvTolerance);
    const LambdaChoice cb = CrossValidateTerms(remote, y, 3, grid, kCvTolerance);
    // The index is compared before the solves because each side looks up its own lambda with it.
    EXPECT_EQ(ca.chosen, cb.chosen);
    ExpectSameBits(ca.start, cb.start);
    const Solution sa = RidgeProblem(local, y).SolveExactly(grid[ca.chosen], ca.start);
    const Solution sb = RidgeProblem(remote, y).SolveExactly(grid[cb.chosen], cb.start);
    ExpectSameBits(sa.weights, sb.weights);
    EXPECT_EQ(std::bit_cast<uint64_t>(sa.bias), std::bit_cast<uint64_t>(sb.bias));
  }
}

}  // namespace
}  // namespace ridge

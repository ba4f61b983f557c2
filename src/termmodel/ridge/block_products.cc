/*
 * Computes a sparse matrix's products when its rows lie in separately held blocks, and puts the
 * blocks' results together. The kernels work on one block: they use local row numbers for the
 * block's arrays and global ones to decide which rows take part. BlockProducts passes a callback
 * to the runner, which must call it once per block in ascending order; a counter checks this,
 * because floating-point sums depend on the order of addition. Gram and Transpose merge sparse
 * column shares through Sum, while Forward copies each block's rows to their place in the whole
 * vector.
 */
#include "termmodel/ridge/block_products.h"

#include <algorithm>

#include "base/fatal/fatal.h"
#include "termmodel/ridge/row_kernels.h"

namespace ridge {

// Drops the pointer to the fold numbers and keeps what is needed to compute them again from a
// row's global index. A null fold pointer means all rows, whatever the other fields say. With 3
// folds and excluded 1, the result takes the rows outside fold 1, or just those of fold 1 when
// only is set.
BlockRowSet BlockRowSetOf(const RowSet& set) {
  fatal::Check(set.weight == nullptr, "products held elsewhere take no row weights");
  if (set.fold == nullptr) return {};
  fatal::Check(set.folds > 0, "a row set of folds says how many folds there are");
  return {set.folds, set.excluded, set.only};
}

double BlockGram(const RowBlock& block, BlockRowSet set, std::span<const double> v,
                 std::span<double> sum, double dots) {
  const uint32_t* col = block.col.data();
  const double* value = block.value.data();
  double dotSum = dots;
  for (int64_t r = 0; r < block.rows(); ++r) {
    if (!set.Has(block.firstRow + r)) continue;
    const int64_t begin = block.rowStart[r];
    const int64_t end = block.rowStart[r + 1];
    const double dot = RowDot(col, value, begin, end, v.data());
    dotSum += dot;
    // The row's dot is already in dotSum, and a zero one would add nothing but zeros to the
    // columns.
    if (dot == 0) continue;
    for (int64_t e = begin; e < end; ++e) sum[col[e]] += value[e] * dot;
  }
  return dotSum;
}

void BlockTranspose(const RowBlock& block, BlockRowSet set, std::span<const double> z, bool squared,
                    std::span<double> sum) {
  for (int64_t r = 0; r < block.rows(); ++r) {
    if (!set.Has(block.firstRow + r) || z[r] == 0) continue;
    const double zr = z[r];
    for (int64_t e = block.rowStart[r]; e < block.rowStart[r + 1]; ++e) {
      const double v = squared ? block.value[e] * block.value[e] : block.value[e];
      sum[block.col[e]] += v * zr;
    }
  }
}

// Rows outside the set still get a value, 0, so that out is fully written and the block gives one
// value per row.
void BlockForward(const RowBlock& block, BlockRowSet set, std::span<const double> v,
                  std::span<double> out) {
  for (int64_t r = 0; r < block.rows(); ++r) {
    double dot = 0;
    if (set.Has(block.firstRow + r)) {
      for (int64_t e = block.rowStart[r]; e < block.rowStart[r + 1]; ++e) {
        dot += block.value[e] * v[block.col[e]];
      }
    }
    out[r] = dot;
  }
}

std::vector<double> ShareOf(std::span<const double> sum, std::span<const uint32_t> cols) {
  std::vector<double> out(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) out[i] = sum[cols[i]];
  return out;
}

BlockProducts::BlockProducts(const BlockRunner& runner, Workers& workers, int64_t cols)
    : runner_(runner), workers_(workers), cols_(cols) {}

// Relies on held_ being all 0 on entry to each later block. The scratch belongs to the object, so
// two sums on one object must not run at the same time.
double BlockProducts::Sum(std::span<double> out,
                          const std::function<void(const BlockRunner::TakeShare&)>& run) const {
  const auto m = static_cast<std::size_t>(cols_);
  std::fill(out.begin(), out.end(), 0.0);
  int next = 0;
  double dots = 0;
  run([&](int block, const BlockRunner::Share& share) {
    fatal::Check(block == next++, "block shares come in block order");
    fatal::Check(share.cols.size() == share.values.size(), "a share gives a value per column");
    dots += share.dot;
    if (block == 0) {
      // Products sums block 0 into out itself.
      for (std::size_t i = 0; i < share.cols.size(); ++i) out[share.cols[i]] = share.values[i];
      return;
    }
    // Products adds a later block's zeroed sum entry by entry: its values at
    // the block's columns, and +0 elsewhere, which turns a -0 into +0.
    held_.resize(m, 0);
    // Marks the block's columns so that the next loop gives +0.0 to the others alone: an out[j] of
    // -0.0 becomes +0.0 there, as it would when a dense zeroed vector is added.
    for (const uint32_t c : share.cols) held_[c] = 1;
    for (std::size_t j = 0; j < m; ++j) {
      if (held_[j] == 0) out[j] += 0.0;
    }
    // Clearing the marks here costs one write per held column and leaves held_ ready for the next
    // block.
    for (std::size_t i = 0; i < share.cols.size(); ++i) {
      out[share.cols[i]] += share.values[i];
      held_[share.cols[i]] = 0;
    }
  });
  fatal::Check(next == runner_.blocks(), "every block gives its share");
  return dots;
}

void BlockProducts::Forward(std::span<const double> v, std::span<double> out, RowSet set) const {
  int next = 0;
  runner_.Forward(v, BlockRowSetOf(set), [&](int block, std::span<const double> rows) {
    fatal::Check(block == next++, "block rows come in block order");
    // Block b's rows go to out from blockStart(b) on; an empty block has equal starts, must hand
    // over no values and copies nothing.
    const int64_t first = runner_.blockStart(block);
    fatal::Check(static_cast<int64_t>(rows.size()) == runner_.blockStart(block + 1) - first,
                 "a block gives a value per row");
    std::copy(rows.begin(), rows.end(), out.begin() + first);
  });
  fatal::Check(next == runner_.blocks(), "every block gives its rows");
}

void BlockProducts::Transpose(std::span<const double> z, std::span<double> out, RowSet set,
                              bool squared) const {
  Sum(out, [&](const BlockRunner::TakeShare& take) {
    runner_.Transpose(z, BlockRowSetOf(set), squared, take);
  });
}

double BlockProducts::Gram(std::span<const double> v, std::span<double> out, RowSet set) const {
  // Products adds the blocks' dots to 0 in block order, as Sum does.
  return Sum(
      out, [&](const BlockRunner::TakeShare& take) { runner_.Gram(v, BlockRowSetOf(set), take); });
}

}  // namespace ridge

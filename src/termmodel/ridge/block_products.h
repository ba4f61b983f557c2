// ridge/block_products: the solver's products when the matrix's rows lie in
// blocks held elsewhere (the partitions of a cluster), each block a run of
// consecutive rows. Where a block lies, the Block* kernels compute its share
// of a product; here, BlockProducts sums the shares in block order exactly as
// Products sums its own blocks: block 0's sum is the start, each later
// block's (a zeroed vector holding its entries) is added to it entry by
// entry, the rows' dot products are added in block order. So a fit on blocks
// held elsewhere is, to the bit, the fit of Products with the same block
// starts, whichever machine ran which block and when; and with Products'
// own blocks it is `result_classifier train`'s fit.
//
// Which rows take part travels as a BlockRowSet: the fold numbers are
// computed where the rows are, from the rows' global indexes (FoldOf).
#ifndef TRC_RIDGE_BLOCK_PRODUCTS_H_
#define TRC_RIDGE_BLOCK_PRODUCTS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "termmodel/ridge/lambda_path.h"
#include "termmodel/ridge/products.h"

namespace ridge {

// Consecutive rows in compressed sparse rows (rowStart from 0), the first of
// them row `firstRow` of the whole matrix.
struct RowBlock {
  std::span<const int64_t> rowStart;
  std::span<const uint32_t> col;
  std::span<const double> value;
  int64_t firstRow = 0;
  int64_t rows() const { return static_cast<int64_t>(rowStart.size()) - 1; }
};

// A RowSet as it travels: all rows (folds 0), or by the folds of AssignFolds.
struct BlockRowSet {
  int folds = 0;
  int excluded = -1;
  bool only = false;
  bool Has(int64_t row) const { return folds == 0 || (FoldOf(row, folds) != excluded) != only; }
};
// The travelling form of `set`, whose fold numbers must be AssignFolds' of
// set.folds folds.
BlockRowSet BlockRowSetOf(const RowSet& set);

// The block's share of Products::Gram: sum (cols of the matrix, zeroed by the
// caller) gets Σ (x_r · v)·x_r over the block's rows in `set`; returns Σ x_r · v
// added to `dots` row after row. A block of Products cut in runs of rows
// held in different places is summed to the same bits by running the runs
// in order, each from the sum and the dots the run before left (so do the
// other kernels).
double BlockGram(const RowBlock& block, BlockRowSet set, std::span<const double> v,
                 std::span<double> sum, double dots = 0);
// Of Products::Transpose: z holds one value per row of the block.
void BlockTranspose(const RowBlock& block, BlockRowSet set, std::span<const double> z, bool squared,
                    std::span<double> sum);
// Of Products::Forward: out holds one value per row of the block.
void BlockForward(const RowBlock& block, BlockRowSet set, std::span<const double> v,
                  std::span<double> out);

// Runs the kernels on the blocks, wherever they are, and hands back each
// block's share in block order (block 0 first). A share of a sum is given by
// the columns the block holds (ascending) and their values. A runner that
// cannot deliver throws; nothing is then left half done here.
class BlockRunner {
 public:
  struct Share {
    std::span<const uint32_t> cols;
    std::span<const double> values;
    double dot = 0;  // Gram's Σ x_r · v over the block
  };
  using TakeShare = std::function<void(int block, const Share& share)>;
  using TakeRows = std::function<void(int block, std::span<const double> rows)>;

  virtual ~BlockRunner() = default;
  // Block b holds rows [blockStart(b), blockStart(b + 1)).
  virtual int blocks() const = 0;
  virtual int64_t blockStart(int b) const = 0;

  virtual void Gram(std::span<const double> v, BlockRowSet set, const TakeShare& take) const = 0;
  // z: one value per row of the whole matrix.
  virtual void Transpose(std::span<const double> z, BlockRowSet set, bool squared,
                         const TakeShare& take) const = 0;
  virtual void Forward(std::span<const double> v, BlockRowSet set, const TakeRows& take) const = 0;
};

// The share of a block from the dense sum of its kernel: the values at the
// block's columns `cols`.
std::vector<double> ShareOf(std::span<const double> sum, std::span<const uint32_t> cols);

class BlockProducts final : public RowProducts {
 public:
  // `runner` and `workers` must outlive this object; the matrix has `cols`
  // columns.
  BlockProducts(const BlockRunner& runner, Workers& workers, int64_t cols);

  Workers& workers() const override { return workers_; }
  int64_t rows() const override { return runner_.blockStart(runner_.blocks()); }
  int64_t cols() const override { return cols_; }

  void Forward(std::span<const double> v, std::span<double> out, RowSet set = {}) const override;
  void Transpose(std::span<const double> z, std::span<double> out, RowSet set = {},
                 bool squared = false) const override;
  double Gram(std::span<const double> v, std::span<double> out, RowSet set = {}) const override;

 private:
  // The shares into out in block order; returns the dots' sum in that order.
  double Sum(std::span<double> out,
             const std::function<void(const BlockRunner::TakeShare&)>& run) const;

  const BlockRunner& runner_;
  Workers& workers_;
  int64_t cols_;
  mutable std::vector<uint8_t> held_;  // scratch: the columns of a share, all 0 between shares
};

}  // namespace ridge

#endif  // TRC_RIDGE_BLOCK_PRODUCTS_H_

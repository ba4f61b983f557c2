// ridge/products: products of a documents x terms sparse matrix X (rows are
// documents) with vectors, restricted to a set of rows, on a team of workers.
//
// Both products are sums over fixed blocks of rows (split by stored entries
// when the object is made, independent of the workers): X·v gives each row
// its own dot product; Xᵀ·z sums each block into a block vector and adds the
// block vectors to the result in block order; XᵀX·v does both in one pass
// over the rows, each row's dot product scaling the same row at once. So
// every result is the same to
// the bit whatever the number of workers, and the blocks could as well be
// summed on other machines.
#ifndef TRC_RIDGE_PRODUCTS_H_
#define TRC_RIDGE_PRODUCTS_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "termmodel/ridge/workers.h"
#include "termmodel/termfeatures/term_features.h"

namespace ridge {

// The rows taking part: all, or those whose fold is not `excluded` (with
// `only`: those whose fold is `excluded`). `folds` says how many folds the
// fold numbers are of (AssignFolds), for products that compute them anew
// where the rows lie (ridge/block_products). `weight`, when not null, holds
// a weight per row (> 0): the sums over rows (Transpose, Gram and their
// kinds, not Forward) weigh row r by it, the diagonal W in XᵀW·z and
// XᵀWX·v, each row's term multiplied by its weight where the row's own
// product is formed, so the sums keep their blocks and order (and with
// weights of 1 their bits). The products held elsewhere
// (ridge/block_products) take no weights.
struct RowSet {
  const uint8_t* fold = nullptr;  // one fold number per row, or null for all rows
  int excluded = -1;
  bool only = false;
  int folds = 0;
  const double* weight = nullptr;  // one per row, or null: every row weighs 1
  bool Has(int64_t r) const { return fold == nullptr || (fold[r] != excluded) != only; }
  double Weight(int64_t r) const { return weight == nullptr ? 1.0 : weight[r]; }
};

inline constexpr int kDefaultBlocks = 2;

// Vectors over the columns are split into this many fixed ranges for work on
// the team; a sum over such a vector adds the ranges' partial sums in range
// order, so it too is the same to the bit for any number of workers.
inline constexpr int kColumnChunks = 16;

// The products the solver needs, wherever the rows lie: Products below holds
// them in this process; ridge/block_products has them computed by blocks
// elsewhere and summed here in block order. Vector work over the columns runs
// on `workers()`, in the fixed column chunks.
class RowProducts {
 public:
  virtual ~RowProducts() = default;

  virtual Workers& workers() const = 0;
  virtual int64_t rows() const = 0;
  virtual int64_t cols() const = 0;

  // out[r] = x_r · v for r in `set`, 0 for the other rows (out: rows()).
  virtual void Forward(std::span<const double> v, std::span<double> out, RowSet set = {}) const = 0;
  // out = Σ_{r in set} z[r]·x_r (out: cols()); with `squared`, the entries
  // of x_r are squared first.
  virtual void Transpose(std::span<const double> z, std::span<double> out, RowSet set = {},
                         bool squared = false) const = 0;
  // out = Σ_{r in set} (x_r · v)·x_r (out: cols()), in one pass over the
  // rows; returns Σ_{r in set} x_r · v.
  virtual double Gram(std::span<const double> v, std::span<double> out, RowSet set = {}) const = 0;

  // Several products at once, each as Gram or Forward alone gives it (to
  // the bit): products held elsewhere run them in one round.
  struct GramCall {
    std::span<const double> v;
    std::span<double> out;
    RowSet set;
    double dots = 0;  // Gram's answer
  };
  virtual void GramMany(std::span<GramCall> calls) const {
    for (GramCall& call : calls) call.dots = Gram(call.v, call.out, call.set);
  }
  struct ForwardCall {
    std::span<const double> v;
    std::span<double> out;
    RowSet set;
  };
  virtual void ForwardMany(std::span<const ForwardCall> calls) const {
    for (const ForwardCall& call : calls) Forward(call.v, call.out, call.set);
  }

  // Calls fn(chunk, begin, end) for the column ranges chunk = 0 ..
  // kColumnChunks - 1, [begin, end) covering 0 .. cols() in order, spread
  // over the team.
  template <typename Fn>
  void ForColumns(const Fn& fn) const {
    Workers& team = workers();
    const int size = team.count();
    const auto m = static_cast<std::size_t>(cols());
    team.Run([&](int w) {
      for (int c = w; c < kColumnChunks; c += size) {
        const auto chunk = static_cast<std::size_t>(c);
        fn(c, m * chunk / kColumnChunks, m * (chunk + 1) / kColumnChunks);
      }
    });
  }
};

class Products final : public RowProducts {
 public:
  // `x` and `workers` must outlive this object.
  Products(const termfeatures::CsrMatrix& x, Workers& workers, int blocks = kDefaultBlocks);
  // Blocks starting at the rows `blockStarts` (the first 0, ascending, each
  // below x.rows), as blocks held elsewhere would be.
  Products(const termfeatures::CsrMatrix& x, Workers& workers, std::vector<int64_t> blockStarts);

  const termfeatures::CsrMatrix& matrix() const { return x_; }
  Workers& workers() const override { return workers_; }
  int64_t rows() const override { return x_.rows; }
  int64_t cols() const override { return x_.cols; }
  // The first row of every block, then rows().
  const std::vector<int64_t>& blockStarts() const { return blockStart_; }

  void Forward(std::span<const double> v, std::span<double> out, RowSet set = {}) const override;
  void Transpose(std::span<const double> z, std::span<double> out, RowSet set = {},
                 bool squared = false) const override;
  double Gram(std::span<const double> v, std::span<double> out, RowSet set = {}) const override;
  // out = Σ_{r in set} weight[r]·(x_r · v + shift)·x_r (out: cols()), in one
  // pass over the rows; returns Σ_{r in set} weight[r]·(x_r · v + shift).
  double WeightedGram(std::span<const double> v, double shift, std::span<const double> weight,
                      std::span<double> out, RowSet set = {}) const;

  // The same products for k vectors at once, in one pass over the rows (the
  // vectors interleaved: entry j of vector c at j·k + c). Each vector's
  // result is Transpose's or Gram's for that vector alone, to the bit.
  // TransposeBlock: out[j·k + c] = Σ_{r in set} z[r·k + c]·x_rj (out:
  // cols()·k). GramBlock: out[j·k + c] = Σ_{r in set} (x_r · v_c)·x_rj for
  // the vectors whose `active` is true (the others' entries are left 0),
  // and dotSums[c] = Σ_{r in set} x_r · v_c (0 when not active). It takes
  // the active vectors in groups: each group's rows' dots in one pass over
  // the rows, then each column's sum of its rows' dots from a copy of the
  // matrix by columns (made at the first call), which reads the small
  // vector of the rows' dots where Gram writes into the large one over the
  // columns; each sum adds its terms in Gram's order, block by block.
  void TransposeBlock(std::span<const double> z, int k, std::span<double> out,
                      RowSet set = {}) const;
  void GramBlock(std::span<const double> v, int k, std::span<const bool> active,
                 std::span<double> out, std::span<double> dotSums, RowSet set = {}) const;
  // out[r·k + c] = x_r · v_c for r in `set`, 0 for the other rows (out:
  // rows()·k), each as Forward gives it.
  void ForwardBlock(std::span<const double> v, int k, std::span<double> out, RowSet set = {}) const;
  // The bytes GramBlock holds beside its arguments for k vectors on `x`: the
  // matrix by columns and its scratch.
  static uint64_t ColumnCopyBytes(const termfeatures::CsrMatrix& x, int k);

 private:
  const termfeatures::CsrMatrix& x_;
  Workers& workers_;
  std::vector<int64_t> blockStart_;  // row boundaries, blocks + 1
  // Runs accumulate(block, sum) for every block, sum being a zeroed vector of
  // cols() (out itself for block 0), and adds the block sums into out in
  // block order.
  template <typename Accumulate>
  void SumBlocks(std::span<double> out, const Accumulate& accumulate) const;

  // Σ over rows r of set not skipped of d·x_r into out, d = dot(r, x_r·v),
  // and Σ d returned: Gram and WeightedGram, by blocks as SumBlocks adds them.
  template <typename Skip, typename Dot>
  double GramOf(std::span<const double> v, std::span<double> out, RowSet set, const Skip& skip,
                const Dot& dot) const;

  mutable std::vector<std::vector<double>> buffers_;  // one block sum per worker

  // The matrix by columns (each column's rows ascending), made at the first
  // GramBlock, and GramBlock's scratch.
  struct Columns {
    std::vector<int64_t> start;  // cols() + 1
    std::vector<uint32_t> row;
    std::vector<double> value;
    // The columns cut in one run a worker, each about as many entries: the
    // frequent words come first, so equal numbers of columns would leave
    // one worker most of the pass. A column's sums are its own, so any cut
    // gives the same bits.
    std::vector<std::size_t> share;     // workers().count() + 1
    mutable std::vector<double> group;  // a group of vectors side by side, cols()·W
    mutable std::vector<double> dots;   // rows()·W
  };
  const Columns& ColumnsOf() const;
  mutable std::unique_ptr<Columns> columns_;
};

}  // namespace ridge

#endif  // TRC_RIDGE_PRODUCTS_H_

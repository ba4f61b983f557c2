// ridge/singletons: columns that only one row holds, folded into one column
// per row, for an exact ridge fit at the cost of a smaller problem.
//
// In Σ_r (y_r − θ0 − x_rᵀθ)² + λ‖θ‖², the columns s_r that only row r holds
// can only lower r's own residual e_r, and their best weights u minimise
// (e_r − s_rᵀu)² + λ‖u‖², so u = t·s_r/‖s_r‖ for some number t. Replacing
// them by one column of value ‖s_r‖ in row r, of weight t, therefore leaves
// the optimum of every other weight as it is; Unfold gives each folded
// column its weight t·s/‖s_r‖ after. Cross-validation keeps this exact too:
// a row's folded column is never held by another row, so a fold that leaves
// the row out gives it weight 0, as it would each of its singletons.
//
// On word-pair features most pairs are found in one text only, so folding
// shrinks the problem a great deal (figures in bench/README.md).
#ifndef TRC_RIDGE_SINGLETONS_H_
#define TRC_RIDGE_SINGLETONS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "termmodel/termfeatures/term_features.h"

namespace ridge {

class FoldedSingletons {
 public:
  // Folds the columns that one row of `x` holds, in place: x's columns
  // become the kept ones (their order kept), then one per row that held any
  // such column (in row order).
  static FoldedSingletons Fold(termfeatures::CsrMatrix& x);

  // The same for a block of the rows of a larger matrix: to[c] is column
  // c's index after folding, or kFolded for a column that one row of the
  // whole matrix holds; the k-th row of the block that folds gets column
  // foldedColumns[k] (RowsFolding gives their number), and x then has `cols`
  // columns. Unfold needs the whole matrix's kept columns, so it is not for
  // such a fold; the singletons are read with the accessors below.
  static constexpr uint32_t kFolded = 0xFFFFFFFFu;
  static FoldedSingletons FoldBlock(termfeatures::CsrMatrix& x, std::span<const uint32_t> to,
                                    std::span<const uint32_t> foldedColumns, int64_t cols);
  static int64_t RowsFolding(const termfeatures::CsrMatrix& x, std::span<const uint32_t> to);

  // Folded column k (0 <= k < foldedRows()): the row that holds it, the norm
  // that is its value, and its singletons' columns before folding and
  // values.
  int64_t rowOf(int64_t k) const { return row_[static_cast<std::size_t>(k)]; }
  double normOf(int64_t k) const { return norm_[static_cast<std::size_t>(k)]; }
  std::span<const uint32_t> columnsOf(int64_t k) const {
    return std::span(column_).subspan(static_cast<std::size_t>(first_[k]),
                                      static_cast<std::size_t>(first_[k + 1] - first_[k]));
  }
  std::span<const double> valuesOf(int64_t k) const {
    return std::span(value_).subspan(static_cast<std::size_t>(first_[k]),
                                     static_cast<std::size_t>(first_[k + 1] - first_[k]));
  }
  // A fold made elsewhere, from its parts (as the accessors give them).
  static FoldedSingletons FromParts(std::vector<uint32_t> column, std::vector<double> value,
                                    std::vector<int64_t> first, std::vector<double> norm,
                                    std::vector<int64_t> row);
  const std::vector<uint32_t>& columns() const { return column_; }
  const std::vector<double>& values() const { return value_; }
  const std::vector<int64_t>& firsts() const { return first_; }
  const std::vector<double>& norms() const { return norm_; }
  const std::vector<int64_t>& rows() const { return row_; }

  // The weights of the columns before folding from those after (one per
  // column of the folded matrix).
  std::vector<double> Unfold(std::span<const double> folded) const;
  // Gives the folded matrix `x` (columns numbered as Fold left them) its
  // entries before folding back, the same to the bit, in place.
  void UnfoldRows(termfeatures::CsrMatrix& x) const;

  int64_t columnsBefore() const { return columnsBefore_; }
  int64_t folded() const { return static_cast<int64_t>(column_.size()); }
  // The folded columns, one per row that folded.
  int64_t foldedRows() const { return static_cast<int64_t>(norm_.size()); }

 private:
  int64_t columnsBefore_ = 0;
  std::vector<uint32_t> kept_;  // the column before folding of each kept one
  // The singletons in row order, each its column before folding and value;
  // folded column k (after the kept ones) holds those from first_[k] to
  // first_[k + 1] - 1, and its value is norm_[k].
  std::vector<uint32_t> column_;
  std::vector<double> value_;
  std::vector<int64_t> first_{0};
  std::vector<double> norm_;
  std::vector<int64_t> row_;  // the row of each folded column
  // Folds x by `to` (kFolded for a singleton), the k-th folding row getting
  // column folded(k).
  template <typename FoldedColumn>
  static FoldedSingletons FoldBy(termfeatures::CsrMatrix& x, std::span<const uint32_t> to,
                                 const FoldedColumn& folded);
};

}  // namespace ridge

#endif  // TRC_RIDGE_SINGLETONS_H_

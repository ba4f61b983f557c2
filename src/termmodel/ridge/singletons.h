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

  // The weights of the columns before folding from those after (one per
  // column of the folded matrix).
  std::vector<double> Unfold(std::span<const double> folded) const;
  // Gives the folded matrix `x` (columns numbered as Fold left them) its
  // entries before folding back, the same to the bit, in place.
  void UnfoldRows(termfeatures::CsrMatrix& x) const;

  int64_t columnsBefore() const { return columnsBefore_; }
  int64_t folded() const { return static_cast<int64_t>(column_.size()); }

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
};

}  // namespace ridge

#endif  // TRC_RIDGE_SINGLETONS_H_

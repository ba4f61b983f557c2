// ridge/singletons: columns that only one row holds, merged into one column
// per row, for an exact ridge fit at the cost of a smaller problem.
//
// In Σ_r (y_r − θ0 − x_rᵀθ)² + λ‖θ‖², the columns s_r that only row r holds
// can only lower r's own residual e_r, and their best weights u minimise
// (e_r − s_rᵀu)² + λ‖u‖², so u = t·s_r/‖s_r‖ for some number t. Replacing
// them by one column of value ‖s_r‖ in row r, of weight t, therefore leaves
// the optimum of every other weight as it is; Unmerge gives each merged
// column its weight t·s/‖s_r‖ after. Cross-validation keeps this exact too:
// a row's merged column is never held by another row, so a merge that leaves
// the row out gives it weight 0, as it would each of its singletons.
//
// On word-pair features most pairs are found in one text only, so merging
// shrinks the problem a great deal (figures in bench/README.md).
#ifndef TRC_RIDGE_SINGLETONS_H_
#define TRC_RIDGE_SINGLETONS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "termmodel/termfeatures/term_features.h"

namespace ridge {

class MergedSingletons {
 public:
  // Merges the columns that one row of `x` holds, in place: x's columns
  // become the kept ones (their order kept), then one per row that held any
  // such column (in row order).
  static MergedSingletons Merge(termfeatures::CsrMatrix& x);

  // The same for a block of the rows of a larger matrix: to[c] is column
  // c's index after merging, or kMerged for a column that one row of the
  // whole matrix holds; the k-th row of the block that merges gets column
  // mergedColumns[k] (RowsMerging gives their number), and x then has `cols`
  // columns. Unmerge needs the whole matrix's kept columns, so it is not for
  // such a merge; the singletons are read with the accessors below.
  static constexpr uint32_t kMerged = 0xFFFFFFFFu;
  static MergedSingletons MergeBlock(termfeatures::CsrMatrix& x, std::span<const uint32_t> to,
                                     std::span<const uint32_t> mergedColumns, int64_t cols);
  static int64_t RowsMerging(const termfeatures::CsrMatrix& x, std::span<const uint32_t> to);

  // Merged column k (0 <= k < mergedRows()): the row that holds it, the norm
  // that is its value, and its singletons' columns before merging and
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
  // A merge made elsewhere, from its parts (as the accessors give them).
  static MergedSingletons FromParts(std::vector<uint32_t> column, std::vector<double> value,
                                    std::vector<int64_t> first, std::vector<double> norm,
                                    std::vector<int64_t> row);
  const std::vector<uint32_t>& columns() const { return column_; }
  const std::vector<double>& values() const { return value_; }
  const std::vector<int64_t>& firsts() const { return first_; }
  const std::vector<double>& norms() const { return norm_; }
  const std::vector<int64_t>& rows() const { return row_; }

  // The weights of the columns before merging from those after (one per
  // column of the merged matrix).
  std::vector<double> Unmerge(std::span<const double> merged) const;
  // Gives the merged matrix `x` (columns numbered as Merge left them) its
  // entries before merging back, the same to the bit, in place.
  void UnmergeRows(termfeatures::CsrMatrix& x) const;

  int64_t columnsBefore() const { return columnsBefore_; }
  int64_t merged() const { return static_cast<int64_t>(column_.size()); }
  // The merged columns, one per row that merged.
  int64_t mergedRows() const { return static_cast<int64_t>(norm_.size()); }

 private:
  int64_t columnsBefore_ = 0;
  std::vector<uint32_t> kept_;  // the column before merging of each kept one
  // The singletons in row order, each its column before merging and value;
  // merged column k (after the kept ones) holds those from first_[k] to
  // first_[k + 1] - 1, and its value is norm_[k].
  std::vector<uint32_t> column_;
  std::vector<double> value_;
  std::vector<int64_t> first_{0};
  std::vector<double> norm_;
  std::vector<int64_t> row_;  // the row of each merged column
  // Merges x by `to` (kMerged for a singleton), the k-th merging row getting
  // column merged(k).
  template <typename MergedColumn>
  static MergedSingletons MergeBy(termfeatures::CsrMatrix& x, std::span<const uint32_t> to,
                                  const MergedColumn& merged);
};

}  // namespace ridge

#endif  // TRC_RIDGE_SINGLETONS_H_

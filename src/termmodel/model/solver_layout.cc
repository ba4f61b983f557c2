/*
 * Reshapes the feature matrix for the solver and translates the solver's weights back to terms.
 * The constructor merges first and renumbers second, keeping the numbering in order_; restoring
 * undoes the numbering first, since merged_ knows the columns by their numbers before it. merged_
 * is also the flag for a reshaped matrix, so once it is reset a further restore returns its
 * weights unchanged.
 */
#include "termmodel/model/solver_layout.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/fatal/fatal.h"
#include "termmodel/model/fit_rules.h"

namespace termmodel {
namespace {

// Renumbers the matrix's columns by falling count of entries (ties keep
// their order). Returns the old index of every new one.
std::vector<uint32_t> RenumberByCount(termfeatures::CsrMatrix& x) {
  const auto m = static_cast<std::size_t>(x.cols);
  std::vector<uint32_t> order;
  {
    std::vector<uint32_t> count(m, 0);
    for (const uint32_t c : x.col) ++count[c];
    order = ColumnsByFallingCount(count);
  }
  std::vector<uint32_t> to(m);
  // The inverse of order: counts 1, 3, 2 give order {1, 2, 0} and to {2, 0, 1}, so old column 0
  // becomes column 2.
  for (std::size_t j = 0; j < m; ++j) to[order[j]] = static_cast<uint32_t>(j);
  for (uint32_t& c : x.col) c = to[c];
  return order;
}

// Undoes RenumberByCount on the matrix and on one weight per column.
void Renumber(termfeatures::CsrMatrix& x, std::span<const uint32_t> order,
              std::vector<double>& weights) {
  for (uint32_t& c : x.col) c = order[c];
  std::vector<double> old(weights.size());
  for (std::size_t j = 0; j < weights.size(); ++j) old[order[j]] = weights[j];
  weights = std::move(old);
}

}  // namespace

SolverLayout::SolverLayout(termfeatures::FittedFeatures features, bool reshape)
    : features_(std::move(features)) {
  if (reshape) {
    merged_ = ridge::MergedSingletons::Merge(features_.matrix);
    order_ = RenumberByCount(features_.matrix);
  }
  features_.vocabulary.DropPairTable();
}

std::vector<double> SolverLayout::Restore(std::vector<double> weights) {
  if (!merged_) return weights;
  fatal::Check(weights.size() == order_.size(), "SolverLayout::Restore: one weight per column");
  Renumber(features_.matrix, order_, weights);
  order_.clear();
  weights = merged_->Unmerge(weights);
  merged_->UnmergeRows(features_.matrix);
  merged_.reset();
  return weights;
}

std::vector<std::vector<double>> SolverLayout::RestoreEach(
    std::vector<std::vector<double>> weights) {
  if (!merged_) return weights;
  // The weight vectors are permuted one by one, but the matrix just once after the loop: a second
  // pass would renumber columns already restored. order_ must therefore last until both are done.
  for (std::vector<double>& w : weights) {
    fatal::Check(w.size() == order_.size(), "SolverLayout::RestoreEach: one weight per column");
    std::vector<double> old(w.size());
    for (std::size_t j = 0; j < w.size(); ++j) old[order_[j]] = w[j];
    w = merged_->Unmerge(old);
  }
  for (uint32_t& c : features_.matrix.col) c = order_[c];
  order_.clear();
  merged_->UnmergeRows(features_.matrix);
  merged_.reset();
  return weights;
}

termfeatures::Vocabulary SolverLayout::TakeVocabulary() {
  // The constructor dropped the pair table, and without it a transform finds no pairs, so it is
  // rebuilt before the vocabulary leaves.
  features_.vocabulary.IndexPairs();
  return std::move(features_.vocabulary);
}

}  // namespace termmodel

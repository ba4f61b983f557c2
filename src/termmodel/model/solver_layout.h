// termmodel/solver_layout: the fit's features in the shape its solver wants
// them, and back to the shape the model keeps.
//
// A fit on all terms solves a smaller and faster problem than the features'
// own, by two changes undone after the solve: the terms of one text only are
// merged into one column per text (ridge/singletons), and the columns are
// numbered by falling count of entries (ties keep their order), so that the
// terms most rows hold lie together and the products' reads and writes of
// term vectors stay in the fast caches. And no fit transforms a text, so the
// vocabulary's pair table (half its memory with every pair) is dropped while
// it runs. A SolverLayout owns the features for the fit's lifetime, makes
// those changes when it is made, and undoes them in the reverse order:
// Restore gives the solver's weights back one per term and the matrix back as
// the features made it, to the bit; TakeVocabulary indexes the pairs again.
#ifndef TRC_TERMMODEL_SOLVER_LAYOUT_H_
#define TRC_TERMMODEL_SOLVER_LAYOUT_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "termmodel/ridge/singletons.h"
#include "termmodel/termfeatures/term_features.h"

namespace termmodel {

class SolverLayout {
 public:
  // Takes `features` over and drops the pair table; with `reshape` (a fit on
  // all terms whose labels are not all equal) merges and renumbers the
  // matrix's columns too.
  SolverLayout(termfeatures::FittedFeatures features, bool reshape);

  // The matrix: in the solver's columns until Restore, in the terms' after.
  const termfeatures::CsrMatrix& matrix() const { return features_.matrix; }
  // Its pair table dropped until TakeVocabulary.
  const termfeatures::Vocabulary& vocabulary() const { return features_.vocabulary; }
  int64_t distinctPairs() const { return features_.distinctPairs; }
  bool reshaped() const { return merged_.has_value(); }

  // The weight of every term from one weight per column of the solver's
  // matrix, and the matrix in the terms' columns again. Called at most once;
  // without reshaping, the weights as they are.
  std::vector<double> Restore(std::vector<double> weights);
  // The same for several weight vectors at once (one per class, say):
  // each as Restore would give it alone.
  std::vector<std::vector<double>> RestoreEach(std::vector<std::vector<double>> weights);
  // Frees the matrix (once nothing reads it).
  void ReleaseMatrix() { features_.matrix = termfeatures::CsrMatrix(); }
  // The vocabulary with its pairs indexed again, ready to transform texts.
  // The last call on the layout.
  termfeatures::Vocabulary TakeVocabulary();

 private:
  termfeatures::FittedFeatures features_;
  std::optional<ridge::MergedSingletons> merged_;
  std::vector<uint32_t> order_;  // the column before renumbering of each one after
};

}  // namespace termmodel

#endif  // TRC_TERMMODEL_SOLVER_LAYOUT_H_

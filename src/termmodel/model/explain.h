// termmodel/explain: why a model on term features gives a text its score.
// A score is bias + Σ value·weight over the entries of the text's row (the
// one sum of term_model); a term's contribution is its product value·weight
// as that sum computes it, and the explanation adds them to the bias again
// in the row's order, so its score is the model's score to the bit. The
// weights are passed in, one per term of the vocabulary and a bias, so that
// any linear scorer over a vocabulary (a class's own weight vector, say) is
// explained by the same code; a TermModel gives its own.
//
// A model of classes (ClassModel) is explained one class at a time: the
// text's row is scored for every class (ClassScores, the one sum of the
// class scores), the predicted class (the highest score, the first of a tie)
// or the class asked for is chosen, and that class's bias and weight vector
// are explained as above, by the same sum: its explanation's score is the
// class's score to the bit.
//
// A term's weight is what it adds to the score of a text whose row holds it
// alone with value 1: with unit-length rows, a text made of that term only.
#ifndef TRC_TERMMODEL_EXPLAIN_H_
#define TRC_TERMMODEL_EXPLAIN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "termmodel/model/class_model.h"
#include "termmodel/model/term_model.h"
#include "termmodel/termfeatures/term_features.h"

namespace termmodel {

struct TermContribution {
  uint32_t term = 0;        // the term's index in the vocabulary
  double value = 0;         // its feature value in the text's row
  double contribution = 0;  // value · weight
};

struct Explanation {
  double score = 0;  // bias + the contributions, summed in the row's order
  double bias = 0;
  // The largest positive contributions, largest first, and the most negative,
  // most negative first: at most `top` each; of equal ones, the term met
  // first in the row (the lower index) first. A term whose contribution is 0
  // is in neither.
  std::vector<TermContribution> up;
  std::vector<TermContribution> down;
  double rest = 0;        // the other terms' contributions, summed in the row's order
  int64_t restTerms = 0;  // how many other terms the row holds
  // A model of classes: the index of the class explained and of the class
  // predicted (the same unless another was asked for); -1 for one score.
  int explained = -1;
  int predicted = -1;
};

class Explainer {
 public:
  // Scores bias + Σ value·weights[term] over the rows `vocabulary` makes;
  // weights holds one value per term. Both must outlive the explainer.
  Explainer(const termfeatures::Vocabulary& vocabulary, std::span<const double> weights,
            double bias);
  // The model's own weights and bias (termWeights(), bias()).
  explicit Explainer(const TermModel& model);
  // A model of classes, explained a class at a time; it must outlive the
  // explainer.
  explicit Explainer(const ClassModel& model);

  // The explanation of `text`'s score with the `top` strongest terms each way,
  // into `out` (its vectors' space reused). For a model of classes, of the
  // score of class index `forClass` (0 ≤ forClass < the model's classes;
  // fatal::Check), or of the predicted class when none is given; `forClass`
  // is ignored for a model of one score.
  void Explain(std::string_view text, std::size_t top, Explanation& out,
               std::optional<int> forClass = std::nullopt);
  Explanation Explain(std::string_view text, std::size_t top,
                      std::optional<int> forClass = std::nullopt) {
    Explanation out;
    Explain(text, top, out, forClass);
    return out;
  }
  // Every term of the last text explained, in its row's order.
  std::span<const TermContribution> all() const { return all_; }
  // The vocabulary that numbers the terms.
  const termfeatures::Vocabulary& vocabulary() const { return vocabulary_; }

 private:
  const termfeatures::Vocabulary& vocabulary_;
  std::span<const double> weights_;
  double bias_;
  // A model of classes: its θ (k blocks of a bias and the term weights) and
  // its k class scores of the last text; k is 0 for a model of one score.
  std::span<const double> theta_;
  std::size_t classes_ = 0;
  std::vector<double> scores_;
  termfeatures::Row row_;
  std::vector<TermContribution> all_;
  std::vector<uint32_t> order_;  // scratch: entries of all_ being ranked
  std::vector<uint8_t> shown_;   // scratch: whether entry e is in up or down
};

// How many terms each way an explanation shows unless told otherwise.
inline constexpr std::size_t kDefaultTop = 10;

// Why the trainer's LSI model (from `export`) is not explained: its score is
// a sum over its components, each of which mixes every term, so a term has
// no contribution of its own that the score adds up; rewritten per term it
// would be a sum in another order than the score's, which could not promise
// to add up to it. `description` names the model ("the model in m.trcmodel").
std::string NotExplainable(std::string_view description);

// The `count` terms of largest weight and of most negative weight (a term's
// weight is its contribution at value 1), strongest first, of equal weights
// the lower index first; weights of 0 in neither.
struct TermWeight {
  uint32_t term = 0;
  double weight = 0;
};
struct StrongestTerms {
  std::vector<TermWeight> up;
  std::vector<TermWeight> down;
};
StrongestTerms Strongest(std::span<const double> weights, std::size_t count);

// How many terms each way train's report names.
inline constexpr std::size_t kReportTerms = 10;

// Two report lines, "strongest_up<TAB>…" and "strongest_down<TAB>…", each
// the terms of Strongest(weights, count) as "<term> <weight>" joined by
// ", " (terms hold letters and spaces only; the weight is the last word).
std::string FormatStrongestTerms(const termfeatures::Vocabulary& vocabulary,
                                 std::span<const double> weights, std::size_t count = kReportTerms);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_EXPLAIN_H_

// termmodel/probability: the probability of label 1 from a 0/1 model's
// score, P = 1/(1 + e^{−(slope·score + intercept)}). A logistic model's
// score is its decision value and its map is the plain sigmoid (slope 1,
// intercept 0); a least-squares model's map is Platt's sigmoid, fitted on the
// cross-validated scores, which the model did not see when it was fitted on
// those rows.
//
// Platt rather than isotonic regression: it keeps the scores' order strictly
// (isotonic steps tie documents, which lowers the AUC), it needs no more than
// two numbers, and with few positives (under 5 % is common) a step function
// fitted on a few dozen ones over-fits where two parameters do not.
#ifndef TRC_TERMMODEL_PROBABILITY_H_
#define TRC_TERMMODEL_PROBABILITY_H_

#include <optional>
#include <span>

namespace termmodel {

struct Sigmoid {
  double slope = 1;
  double intercept = 0;
  double operator()(double score) const;
};

// Platt's sigmoid for `scores` of documents with 0/1 `labels`: the slope and
// intercept that minimise the log-loss against the smoothed targets
// (n₁ + 1)/(n₁ + 2) for a 1 and 1/(n₀ + 2) for a 0 (n₁ ones, n₀ zeros), by
// Newton's method with a backtracking line search (Lin, Lin and Weng's
// version of Platt's method, which cannot overflow). None when a label is
// not 0 or 1 or there is no score.
std::optional<Sigmoid> FitPlatt(std::span<const double> scores, std::span<const double> labels);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_PROBABILITY_H_

// scoring/settled: whether a trained model's parameters come from a training
// run that settled. The trainer saves whatever its passes end with, so a run
// that diverged without overflowing leaves weights many orders of magnitude
// beyond the labels' scale (1e+25 for labels 0 and 1), and scores from them
// mean nothing. Everything that scores with a model checks it here first.
#ifndef TRC_SCORING_SETTLED_H_
#define TRC_SCORING_SETTLED_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "trainer/scoring/rebuild.h"

namespace scoring {

// Weights beyond this, relative to the labels' scale, mean training did not
// settle: a settled model's weights are bounded by about the labels' norm,
// largestAbsLabel·√documents. The margin of 10⁶ leaves room for nearly
// collinear features.
double HugeWeightLimit(double largestAbsLabel, int64_t documents);

// The largest |θ_j| (infinity when one is not a number).
double LargestWeight(std::span<const double> theta);

// Succeeds when every parameter is finite and within HugeWeightLimit of the
// training labels. Otherwise the error is one line naming `model` (such as
// "the model in data/clf.weights"), the largest weight against the limit,
// that training diverged, and what to do: train on fewer or shorter
// documents (the README's "When training diverges"), and run
// `result_classifier check` before training.
std::expected<void, std::string> CheckSettled(std::span<const double> theta,
                                              const LabelSummary& labels, std::string_view model);

}  // namespace scoring

#endif  // TRC_SCORING_SETTLED_H_

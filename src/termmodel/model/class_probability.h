// termmodel/class_probability: a model of classes' probability of each class
// from its row of one-vs-rest scores, summing to 1 and never exactly 0.
//
// The logistic loss: each class's sigmoid 1/(1 + e^{−score}) divided by the
// row's sum. Least squares: each score (on its 0/1 indicator's scale) kept
// at or above kClassProbabilityFloor, then divided by the row's sum. The
// floor rather than a softmax with a fitted temperature: it needs nothing
// the model file does not already hold (a model loaded from a file has no
// cross-validated scores to fit on), it keeps the shares a least-squares
// model gives when its scores are positive, and it keeps every probability
// above 0, so that the log of none is −∞.
#ifndef TRC_TERMMODEL_CLASS_PROBABILITY_H_
#define TRC_TERMMODEL_CLASS_PROBABILITY_H_

#include <span>

#include "termmodel/model/fit_options.h"

namespace termmodel {

inline constexpr double kClassProbabilityFloor = 1e-6;

// out[c] = the probability of class c from `scores` of a model fitted with
// `loss` (kSquared or kLogistic). out.size() == scores.size() (≥ 1); out
// may be scores itself.
void ClassProbabilities(Loss loss, std::span<const double> scores, std::span<double> out);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_CLASS_PROBABILITY_H_

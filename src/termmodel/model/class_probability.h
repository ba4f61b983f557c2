// termmodel/class_probability: a model of classes' probability of each class
// from its row of one-vs-rest scores, summing to 1 and never exactly 0.
//
// The logistic loss: each class's sigmoid 1/(1 + e^{−score}) divided by the
// row's sum. Least squares: the softmax e^{score/T} / Σ e^{score_j/T} with the
// temperature T fitted on the cross-validated scores (FitTemperature, as
// Platt's sigmoid is for one score: scores the model did not see when it was
// fitted on those rows). The scores of least squares lie mostly between 0
// and 1, so T is well below 1. A model with no temperature (fitted without
// cross-validation, or read from a file made before temperatures) keeps each
// score at or above kClassProbabilityFloor and divides by the row's sum. No
// map changes the class of the highest score.
#ifndef TRC_TERMMODEL_CLASS_PROBABILITY_H_
#define TRC_TERMMODEL_CLASS_PROBABILITY_H_

#include <optional>
#include <span>

#include "termmodel/model/fit_options.h"

namespace termmodel {

inline constexpr double kClassProbabilityFloor = 1e-6;

// out[c] = the probability of class c from `scores` of a model fitted with
// `loss` (kSquared or kLogistic) and, for kSquared, `temperature` if it has
// one. out.size() == scores.size() (≥ 1); out may be scores itself.
void ClassProbabilities(Loss loss, std::optional<double> temperature,
                        std::span<const double> scores, std::span<double> out);

// The temperature T > 0 whose softmax of `scores` (k a row, by rows) has the
// least log-loss against the smoothed targets of the rows' classes `classOf`:
// (n_c + 1)/(n_c + 2) for a row's own class c (n_c rows of class c), the rest
// shared by the other classes alike, as Platt smooths his. So T is finite even
// when every row's own class scores highest. The log-loss is convex in 1/T;
// its minimum is found by Newton's method kept inside a bracket. None when
// there is no row, or when the scores rank no better than uniform chances
// (the minimum would be at T = ∞).
std::optional<double> FitTemperature(std::span<const double> scores, std::span<const int> classOf,
                                     int k);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_CLASS_PROBABILITY_H_

/*
 * Turns labels and predicted probabilities into two averaged errors, once for a 0/1 label and once
 * for k classes. Both functions check the lengths, add up the errors over the documents in one
 * pass and divide by the number of documents at the end. Input that fails the check returns
 * figures with neither value set.
 */
#include "evaluation/probabilities.h"

#include <algorithm>
#include <cmath>

namespace evaluation {

ProbabilityFigures Probabilities(std::span<const double> truth,
                                 std::span<const double> probabilities) {
  ProbabilityFigures figures;
  if (truth.empty() || truth.size() != probabilities.size()) return figures;
  double logLoss = 0;
  double brier = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const double p = std::clamp(probabilities[i], 1e-15, 1 - 1e-15);
    logLoss -= truth[i] == 1 ? std::log(p) : std::log1p(-p);
    // The Brier term takes the unclamped probability, since only the logarithm needs the bounds.
    const double d = probabilities[i] - truth[i];
    brier += d * d;
  }
  const double n = static_cast<double>(truth.size());
  figures.logLoss = logLoss / n;
  figures.brier = brier / n;
  return figures;
}

ProbabilityFigures ClassProbabilities(std::span<const int> truth,
                                      std::span<const double> probabilities, int k) {
  ProbabilityFigures figures;
  const auto classes = static_cast<std::size_t>(k);
  if (truth.empty() || k < 1 || truth.size() * classes != probabilities.size()) return figures;
  double logLoss = 0;
  double brier = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const std::span<const double> row = probabilities.subspan(i * classes, classes);
    const double p = truth[i] >= 0 ? row[static_cast<std::size_t>(truth[i])] : 0;
    logLoss -= std::log(std::clamp(p, 1e-15, 1 - 1e-15));
    for (std::size_t c = 0; c < classes; ++c) {
      // For a row of 0.7, 0.2, 0.1 and true class 0 the squares add 0.09 + 0.04 + 0.01 = 0.14.
      const double d = row[c] - (static_cast<int>(c) == truth[i] ? 1 : 0);
      brier += d * d;
    }
  }
  const double n = static_cast<double>(truth.size());
  figures.logLoss = logLoss / n;
  figures.brier = brier / n;
  return figures;
}

}  // namespace evaluation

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
    const double d = probabilities[i] - truth[i];
    brier += d * d;
  }
  const double n = static_cast<double>(truth.size());
  figures.logLoss = logLoss / n;
  figures.brier = brier / n;
  return figures;
}

}  // namespace evaluation

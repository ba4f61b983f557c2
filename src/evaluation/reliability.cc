/*
 * Sorts probabilities into equal-width bins and works out each bin's mean probability and share of
 * label 1. The pass over the documents only adds up, so meanProbability holds a sum until the last
 * loop divides it by the count.
 */
#include "evaluation/reliability.h"

#include <algorithm>
#include <cmath>

#include "base/fatal/fatal.h"

namespace evaluation {

std::vector<ReliabilityBin> Reliability(std::span<const double> truth,
                                        std::span<const double> probabilities, int bins) {
  fatal::Check(bins >= 1 && truth.size() == probabilities.size(),
               "Reliability: one probability per label, at least one bin");
  std::vector<ReliabilityBin> out(static_cast<std::size_t>(bins));
  std::vector<double> ones(out.size(), 0);
  const double width = static_cast<double>(bins);
  for (std::size_t b = 0; b < out.size(); ++b) {
    out[b].lo = static_cast<double>(b) / width;
    out[b].hi = static_cast<double>(b + 1) / width;
  }
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const double p = probabilities[i];
    if (!std::isfinite(p) || !std::isfinite(truth[i])) continue;
    // Clamping before the cast keeps the index in range: with 10 bins, p = 1 gives 10 and lands in
    // bin 9, p = -0.2 gives -2 and lands in bin 0.
    const double at = std::clamp(std::floor(p * width), 0.0, width - 1);
    ReliabilityBin& bin = out[static_cast<std::size_t>(at)];
    ++bin.count;
    bin.meanProbability += p;
    if (truth[i] == 1) ones[static_cast<std::size_t>(at)] += 1;
  }
  for (std::size_t b = 0; b < out.size(); ++b) {
    // Skipping an empty bin leaves its zeros in place; 0 / 0 would make them NaN.
    if (out[b].count == 0) continue;
    const auto n = static_cast<double>(out[b].count);
    out[b].meanProbability /= n;
    out[b].observed = ones[b] / n;
  }
  return out;
}

}  // namespace evaluation

// evaluation/reliability: whether probabilities of label 1 mean what they
// say, the figures of a reliability diagram. The probabilities are put in
// kReliabilityBins bins of equal width on [0, 1] (bin b holds the
// probabilities p with floor(p · bins) = b, so b/bins ≤ p < (b + 1)/bins, the
// last bin also holding p = 1); each bin has its documents' count, their mean
// probability and the share of them whose label is 1. Well-calibrated
// probabilities put every bin on the diagonal (mean probability = observed
// share).
//
// Equal-width bins rather than equal-count ones: the bins stay the same for
// every model and every file, so two diagrams (two methods in one picture,
// or two runs) compare bin by bin, and a bin's count shows where the model
// puts its probabilities (most near 0 with few positives), which equal
// counts would hide.
#ifndef TRC_EVALUATION_RELIABILITY_H_
#define TRC_EVALUATION_RELIABILITY_H_

#include <cstddef>
#include <span>
#include <vector>

namespace evaluation {

inline constexpr int kReliabilityBins = 10;

struct ReliabilityBin {
  double lo = 0;  // the bin's probabilities: lo ≤ p < hi (p ≤ hi for the last)
  double hi = 0;
  std::size_t count = 0;       // documents in it
  double meanProbability = 0;  // their mean probability (0 when empty)
  double observed = 0;         // the share of them with label 1 (0 when empty)
};

// The `bins` bins of `probabilities` (of label 1) against `truth` (0/1
// labels; a label other than 1 counts as 0), one each; a pair whose
// probability or label is not finite is left out, and a probability outside
// [0, 1] goes to the nearest end's bin. Each bin's sums run in the
// documents' order. bins ≥ 1; the lengths must agree (fatal::Check).
std::vector<ReliabilityBin> Reliability(std::span<const double> truth,
                                        std::span<const double> probabilities,
                                        int bins = kReliabilityBins);

}  // namespace evaluation

#endif  // TRC_EVALUATION_RELIABILITY_H_

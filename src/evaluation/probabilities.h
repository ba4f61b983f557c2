// evaluation/probabilities: figures that judge probabilities of label 1
// against 0/1 labels: the log-loss (mean of −log of the probability given to
// the true label, each probability kept within [10⁻¹⁵, 1 − 10⁻¹⁵] as
// scikit-learn keeps it, so that one sure mistake does not make it infinite)
// and the Brier score (mean squared difference). Both lower is better.
#ifndef TRC_EVALUATION_PROBABILITIES_H_
#define TRC_EVALUATION_PROBABILITIES_H_

#include <optional>
#include <span>

namespace evaluation {

struct ProbabilityFigures {
  std::optional<double> logLoss;  // none without documents
  std::optional<double> brier;
};

ProbabilityFigures Probabilities(std::span<const double> truth,
                                 std::span<const double> probabilities);

}  // namespace evaluation

#endif  // TRC_EVALUATION_PROBABILITIES_H_

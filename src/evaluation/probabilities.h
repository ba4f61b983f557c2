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

// The same for k classes: probabilities[i·k + c] is P(class c) of document
// i, truth[i] its true class's index in [0, k) or −1 for a label not among
// the classes (its every probability counts as wrong). The log-loss is the
// mean of −log of the probability given to the true class (kept within
// [10⁻¹⁵, 1 − 10⁻¹⁵]; 10⁻¹⁵ for a label not among the classes); the Brier
// score the mean over documents of Σ_c (p_c − [truth = c])², which runs from
// 0 to 2 (it is twice the 0/1 Brier score for two classes).
ProbabilityFigures ClassProbabilities(std::span<const int> truth,
                                      std::span<const double> probabilities, int k);

}  // namespace evaluation

#endif  // TRC_EVALUATION_PROBABILITIES_H_

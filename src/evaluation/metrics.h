// evaluation/metrics: figures that judge a model's scores against the true
// labels, for regression and for binary (0/1) labels.
//
// Every function takes the truth and the scores (predictions) as spans of the
// same length, element i of each belonging to document i; spans of different
// lengths are an error value. Nothing here does I/O.
//
// Undefined figures are std::nullopt rather than a made-up number: a ratio
// whose denominator is 0 (R² with all truths equal, precision with nothing
// predicted positive, ...), any figure over no pairs at all, and every figure
// whenever a score or truth is NaN or infinite. A model that emits a
// non-finite score has overflowed, so its figures would mean nothing; the
// count of such pairs is reported so that a message can say why the figures
// are missing. Counts (the confusion matrix, `count`) are always given.
//
// Baselines need no code of their own: score the same truth with a constant
// prediction (the training labels' mean for regression, MajorityClass for
// binary labels) and call the same functions.
#ifndef TRC_EVALUATION_METRICS_H_
#define TRC_EVALUATION_METRICS_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace evaluation {

struct RegressionFigures {
  std::size_t count = 0;       // pairs
  std::size_t nonFinite = 0;   // pairs whose truth or score is NaN or infinite
  std::optional<double> rmse;  // sqrt(Σ (score − truth)² / count)
  std::optional<double> mae;   // Σ |score − truth| / count
  // 1 − SS_res / SS_tot with SS_tot = Σ (truth − mean truth)²; undefined when
  // SS_tot is 0 (every truth the same, or a single pair). Negative when the
  // scores are worse than the truth's own mean.
  std::optional<double> r2;
};

// Regression figures of `scores` against `truth`. Fails only when the lengths
// differ.
std::expected<RegressionFigures, std::string> Regression(std::span<const double> truth,
                                                         std::span<const double> scores);

// True when `labels` is not empty and every label is exactly 0 or 1: then the
// binary figures below apply.
bool AllBinary(std::span<const double> labels);

// The more frequent of 0 and 1 among binary `labels`; 0 on a tie (and for no
// labels). Labels other than 1 count as 0.
double MajorityClass(std::span<const double> labels);

// The default decision threshold: a score >= threshold predicts 1.
inline constexpr double kDefaultThreshold = 0.5;

struct ConfusionMatrix {
  std::size_t truePositives = 0;   // truth 1, predicted 1
  std::size_t falsePositives = 0;  // truth 0, predicted 1
  std::size_t trueNegatives = 0;   // truth 0, predicted 0
  std::size_t falseNegatives = 0;  // truth 1, predicted 0
};

struct BinaryFigures {
  double threshold = kDefaultThreshold;
  // Counted over the pairs with a finite score.
  ConfusionMatrix confusion;
  std::size_t nonFinite = 0;        // pairs whose score is NaN or infinite
  std::optional<double> accuracy;   // (TP + TN) / pairs
  std::optional<double> precision;  // TP / (TP + FP); undefined with nothing predicted 1
  std::optional<double> recall;     // TP / (TP + FN); undefined with no truth 1
  // 2TP / (2TP + FP + FN), the harmonic mean of precision and recall where
  // both are defined; undefined only when TP, FP and FN are all 0. It is 0
  // when TP is 0 and FP or FN is not, even if precision is undefined.
  std::optional<double> f1;
  // The area under the ROC curve (RocCurve): the chance that a random
  // document of truth 1 scores above a random one of truth 0, ties counting
  // one half. Undefined when either class is missing.
  std::optional<double> auc;
};

// Binary figures at `threshold`. Fails when the lengths differ or a truth is
// not 0 or 1.
std::expected<BinaryFigures, std::string> Binary(std::span<const double> truth,
                                                 std::span<const double> scores,
                                                 double threshold = kDefaultThreshold);

// A point of the ROC curve: the rates when every score >= threshold predicts 1.
struct RocPoint {
  double threshold = 0;          // +infinity for the first point, (0, 0)
  double falsePositiveRate = 0;  // FP / documents of truth 0
  double truePositiveRate = 0;   // TP / documents of truth 1
};

// The ROC curve: (0, 0), then one point per distinct score from the highest
// down, ending at (1, 1). Tied scores make one point, so the trapezoid rule
// over these points gives the rank-average AUC. Empty when the curve is
// undefined (either class missing, or a non-finite score). Fails when the
// lengths differ or a truth is not 0 or 1.
std::expected<std::vector<RocPoint>, std::string> RocCurve(std::span<const double> truth,
                                                           std::span<const double> scores);

}  // namespace evaluation

#endif  // TRC_EVALUATION_METRICS_H_

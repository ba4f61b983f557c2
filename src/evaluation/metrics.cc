/*
 * Judges scores against true labels, by sums of errors for regression and by counts for 0/1
 * labels. Regression, Binary and RocCurve check their input first and return an error value if it
 * does not fit; then they look for non-finite values and stop before computing figures such a
 * value would spoil. Binary and RocCurve both build on RocSteps, which sorts the scores and keeps
 * whole counts, so the area and the curve's points follow from the same steps. No state outlives a
 * call.
 */
#include "evaluation/metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace evaluation {
namespace {

std::expected<void, std::string> CheckLengths(std::span<const double> truth,
                                              std::span<const double> scores) {
  if (truth.size() == scores.size()) return {};
  return std::unexpected("there are " + std::to_string(truth.size()) + " labels but " +
                         std::to_string(scores.size()) + " scores");
}

std::expected<void, std::string> CheckBinary(std::span<const double> truth,
                                             std::span<const double> scores) {
  if (auto lengths = CheckLengths(truth, scores); !lengths) return lengths;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    // A NaN label differs from both 0 and 1 and so is refused here; the callers then need to look
    // for non-finite values among the scores only.
    if (truth[i] != 0 && truth[i] != 1) {
      return std::unexpected("label " + std::to_string(i) + " is neither 0 nor 1");
    }
  }
  return {};
}

std::size_t CountNonFinite(std::span<const double> values) {
  return static_cast<std::size_t>(
      std::count_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }));
}

// The exact test for 0 suits the denominators passed in, which are sums of whole counts.
std::optional<double> Ratio(double numerator, double denominator) {
  if (denominator == 0) return std::nullopt;
  return numerator / denominator;
}

// The ROC curve in counts: after each group of tied scores (highest first),
// how many documents of truth 0 and of truth 1 score at least that much.
struct RocStep {
  // The score the group shares; +infinity in the starting step, which covers no document.
  double threshold;
  std::size_t falsePositives;
  std::size_t truePositives;
};

std::vector<RocStep> RocSteps(std::span<const double> truth, std::span<const double> scores) {
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  std::vector<RocStep> steps{{std::numeric_limits<double>::infinity(), 0, 0}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    RocStep next = steps.back();
    next.threshold = scores[order[i]];
    (truth[order[i]] == 1 ? next.truePositives : next.falsePositives) += 1;
    // A tied score overwrites its group's step with the larger counts, so the order std::sort
    // leaves among equals has no effect. The size test keeps the starting step from being
    // replaced.
    if (steps.size() > 1 && steps.back().threshold == next.threshold) {
      steps.back() = next;
    } else {
      steps.push_back(next);
    }
  }
  return steps;
}

}  // namespace

std::expected<RegressionFigures, std::string> Regression(std::span<const double> truth,
                                                         std::span<const double> scores) {
  if (auto lengths = CheckLengths(truth, scores); !lengths) return std::unexpected(lengths.error());
  RegressionFigures figures;
  figures.count = truth.size();
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (!std::isfinite(truth[i]) || !std::isfinite(scores[i])) ++figures.nonFinite;
  }
  // Returns with the counts filled and the figures unset. With no pairs, the divisions by n below
  // would be 0/0.
  if (figures.count == 0 || figures.nonFinite > 0) return figures;
  const double n = static_cast<double>(figures.count);
  double squared = 0;
  double absolute = 0;
  double truthSum = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const double error = scores[i] - truth[i];
    squared += error * error;
    absolute += std::abs(error);
    truthSum += truth[i];
  }
  // The spread around the mean needs the mean of all truths first, hence a second pass.
  const double mean = truthSum / n;
  double total = 0;
  for (double t : truth) total += (t - mean) * (t - mean);
  figures.rmse = std::sqrt(squared / n);
  figures.mae = absolute / n;
  // Equal truths leave SS_tot 0 in exact arithmetic, but their rounded mean
  // can differ from them by an ulp, which would make R² a huge negative.
  const bool allEqual =
      std::all_of(truth.begin(), truth.end(), [&](double t) { return t == truth[0]; });
  // Truth 1 2 3 4 with scores 1.5 2 2 5 has squared 2.25 and total 5, which gives 0.55.
  if (!allEqual) figures.r2 = 1 - squared / total;
  return figures;
}

bool AllBinary(std::span<const double> labels) {
  // all_of is true for an empty range, so emptiness is tested apart. Minus zero equals 0 and
  // passes; NaN does not.
  return !labels.empty() &&
         std::all_of(labels.begin(), labels.end(), [](double v) { return v == 0 || v == 1; });
}

double MajorityClass(std::span<const double> labels) {
  const auto ones = std::count(labels.begin(), labels.end(), 1.0);
  // Doubling the count avoids halving an odd size: 2 ones of 3 give 4 > 3 and so 1, while 1 of 2
  // gives 2 > 2, which is false, and so 0.
  return 2 * static_cast<std::size_t>(ones) > labels.size() ? 1 : 0;
}

std::expected<BinaryFigures, std::string> Binary(std::span<const double> truth,
                                                 std::span<const double> scores, double threshold) {
  if (auto checked = CheckBinary(truth, scores); !checked) return std::unexpected(checked.error());
  BinaryFigures figures;
  figures.threshold = threshold;
  // Refers into figures, so the counts are already in place when the function returns early below.
  ConfusionMatrix& c = figures.confusion;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (!std::isfinite(scores[i])) {
      ++figures.nonFinite;
      continue;
    }
    const bool predicted = scores[i] >= threshold;
    if (truth[i] == 1) {
      ++(predicted ? c.truePositives : c.falseNegatives);
    } else {
      ++(predicted ? c.falsePositives : c.trueNegatives);
    }
  }
  // Past this point no pair was skipped: the four counts add up to truth.size(), and RocSteps gets
  // finite scores only.
  if (figures.nonFinite > 0) return figures;
  const auto tp = static_cast<double>(c.truePositives);
  const auto fp = static_cast<double>(c.falsePositives);
  const auto tn = static_cast<double>(c.trueNegatives);
  const auto fn = static_cast<double>(c.falseNegatives);
  figures.accuracy = Ratio(tp + tn, static_cast<double>(truth.size()));
  figures.precision = Ratio(tp, tp + fp);
  figures.recall = Ratio(tp, tp + fn);
  figures.f1 = Ratio(2 * tp, 2 * tp + fp + fn);

  const double positives = tp + fn;
  const double negatives = fp + tn;
  if (positives > 0 && negatives > 0) {
    // Trapezoids over the steps in counts, halved at the end: exact while
    // the counts stay below 2^26.
    double area = 0;
    const std::vector<RocStep> steps = RocSteps(truth, scores);
    for (std::size_t i = 1; i < steps.size(); ++i) {
      const auto width = static_cast<double>(steps[i].falsePositives - steps[i - 1].falsePositives);
      // Adding both heights gives twice the trapezoid, hence the 2 in the divisor below. Truth 1 1
      // 1 0 0 with scores 0.9 0.5 0.2 0.6 0.1 adds 1·(1 + 1) and 1·(3 + 3), and 8 / (2·3·2) is
      // 4/6.
      area += width * static_cast<double>(steps[i].truePositives + steps[i - 1].truePositives);
    }
    figures.auc = area / (2 * positives * negatives);
  }
  return figures;
}

std::expected<std::vector<RocPoint>, std::string> RocCurve(std::span<const double> truth,
                                                           std::span<const double> scores) {
  if (auto checked = CheckBinary(truth, scores); !checked) return std::unexpected(checked.error());
  const auto positives = static_cast<std::size_t>(std::count(truth.begin(), truth.end(), 1.0));
  // Holds because CheckBinary let only 0 and 1 through.
  const std::size_t negatives = truth.size() - positives;
  // An undefined curve is an empty value, not an error. The test also keeps the rates below from
  // dividing by 0.
  if (positives == 0 || negatives == 0 || CountNonFinite(scores) > 0) {
    return std::vector<RocPoint>{};
  }
  std::vector<RocPoint> curve;
  for (const RocStep& step : RocSteps(truth, scores)) {
    curve.push_back({step.threshold,
                     static_cast<double>(step.falsePositives) / static_cast<double>(negatives),
                     static_cast<double>(step.truePositives) / static_cast<double>(positives)});
  }
  return curve;
}

}  // namespace evaluation

/*
 * Judges a parameter vector by its largest magnitude against a limit scaled to the training
 * labels. CheckSettled obtains both numbers from the two helpers and turns a failure into a
 * message.
 */
#include "trainer/scoring/settled.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numtext/format_float.h"

namespace scoring {

// The added 1 keeps the limit at 1e6 when the labels are all zero or there are no documents.
double HugeWeightLimit(double largestAbsLabel, int64_t documents) {
  return 1e6 * (1 + largestAbsLabel * std::sqrt(static_cast<double>(documents)));
}

double LargestWeight(std::span<const double> theta) {
  double largest = 0;
  for (const double v : theta) {
    // std::max(largest, NaN) would keep `largest` and lose the NaN, so it is turned into infinity,
    // which exceeds any finite limit.
    if (std::isnan(v)) return std::numeric_limits<double>::infinity();
    largest = std::max(largest, std::abs(v));
  }
  return largest;
}

std::expected<void, std::string> CheckSettled(std::span<const double> theta,
                                              const LabelSummary& labels, std::string_view model) {
  const double largest = LargestWeight(theta);
  const double limit = HugeWeightLimit(labels.largestAbs, labels.count);
  // A weight equal to the limit passes, and so does an empty `theta`, whose largest weight is 0.
  if (largest <= limit) return {};
  const std::string what = std::isfinite(largest)
                               ? "its largest weight is " + numtext::FormatShortest(largest) +
                                     ", beyond " + numtext::FormatShortest(limit) +
                                     " for its training labels"
                               : std::string("it holds a weight that is not a finite number");
  return std::unexpected(
      std::string(model) + " comes from a training run that diverged (" + what +
      "), so its scores would mean nothing; train on fewer or shorter documents (see \"When "
      "training diverges\" in the README) and run `result_classifier check` before training");
}

}  // namespace scoring

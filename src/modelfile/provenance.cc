/*
 * One pass gathers the labels' sum and largest magnitude; evaluation::MajorityClass then picks the
 * majority from the same span.
 */
#include "modelfile/provenance.h"

#include <algorithm>
#include <cmath>

#include "evaluation/metrics.h"

namespace modelfile {

LabelSummary SummariseLabels(std::span<const double> labels) {
  LabelSummary summary;
  summary.count = static_cast<int64_t>(labels.size());
  double sum = 0;
  for (const double y : labels) {
    sum += y;
    summary.largestAbs = std::max(summary.largestAbs, std::abs(y));
  }
  // With no labels the mean keeps its 0; dividing would give NaN.
  if (!labels.empty()) summary.mean = sum / static_cast<double>(labels.size());
  summary.majority = evaluation::MajorityClass(labels);
  return summary;
}

}  // namespace modelfile

/*
 * Turns the outcome of an evaluation on class labels into figures and prints them. The two
 * ClassFiguresOf overloads differ only in where the majority baseline comes from. The probability
 * functions read flat matrices, one row of k values per document in the order of outcome.truth,
 * and give nothing when the sizes disagree; TrainingShares builds the baseline's matrix in that
 * same layout. ReportClasses computes no figures itself, so a caller gets them from the other
 * functions first and passes them in. No state is kept between calls.
 */
#include "result_classifier/evaluate_classes.h"

#include <algorithm>
#include <vector>

#include "base/numtext/format_float.h"

namespace result_classifier {

// The baseline is a single class value for all documents, taken from the model's own training
// counts. `classes` and `counts` run in parallel and must hold at least one entry, since
// classes[majority] is read unconditionally; the outcome must hold at least one method.
std::expected<evaluation::ValueClassFigures, std::string> ClassFiguresOf(
    const methodeval::Outcome& outcome, std::span<const double> classes,
    std::span<const int64_t> counts) {
  std::size_t majority = 0;
  for (std::size_t c = 1; c < counts.size(); ++c) {
    // The strict comparison keeps the first class of a tie: counts 4, 7, 7 choose index 1, not 2.
    if (counts[c] > counts[majority]) majority = c;
  }
  return evaluation::ClassesOfValues(classes, outcome.truth, outcome.methods.front().scores,
                                     classes[majority]);
}

// Here the baseline comes from the outcome rather than from one set of counts, because each part
// has its own training documents and so possibly its own majority class.
std::expected<evaluation::ValueClassFigures, std::string> ClassFiguresOf(
    const methodeval::Outcome& outcome) {
  return evaluation::ClassesOfValues(outcome.classes, outcome.truth, outcome.methods.front().scores,
                                     outcome.majorityBaseline);
}

// Model and baseline are measured against the same list of true class indexes, so the two results
// can be compared directly.
std::optional<ClassProbabilityFigures> ClassProbabilityFiguresOf(
    const methodeval::Outcome& outcome, std::span<const double> classes,
    std::span<const double> probabilities, std::span<const double> shares) {
  const std::size_t k = classes.size();
  const std::size_t n = outcome.truth.size();
  // Both matrices must be exactly n × k, e.g. 90 values for 30 documents and 3 classes. This is
  // checked before any row is used, and k or n of zero also ends here.
  if (k == 0 || n == 0 || probabilities.size() != n * k || shares.size() != n * k)
    return std::nullopt;
  std::vector<int> truth;
  truth.reserve(n);
  for (const double y : outcome.truth) {
    const auto at = std::find(classes.begin(), classes.end(), y);
    // Labels become column indexes by exact comparison. With classes 0, 3, 6 a label 3 becomes 1,
    // and a label 5, which the model does not know, becomes -1.
    truth.push_back(at == classes.end() ? -1 : static_cast<int>(at - classes.begin()));
  }
  const int classCount = static_cast<int>(k);
  return ClassProbabilityFigures{evaluation::ClassProbabilities(truth, probabilities, classCount),
                                 evaluation::ClassProbabilities(truth, shares, classCount)};
}

std::vector<evaluation::ReliabilityBin> PredictedClassReliability(
    const methodeval::Outcome& outcome, std::span<const double> classes,
    std::span<const double> probabilities) {
  const std::size_t k = classes.size();
  const std::size_t n = outcome.truth.size();
  if (k == 0 || n == 0 || probabilities.size() != n * k) return {};
  std::vector<double> right(n);
  std::vector<double> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Row i begins at i * k. For a row 0.2, 0.5, 0.3 with classes 0, 3, 6 the predicted index is
    // 1, so p is 0.5 and `right` is 1 only if the true label is 3.
    const std::span<const double> row = probabilities.subspan(i * k, k);
    const std::size_t c =
        static_cast<std::size_t>(evaluation::PredictedClasses(row, static_cast<int>(k))[0]);
    p[i] = row[c];
    // A label outside `classes` can equal no class value, so such a document counts as a wrong
    // prediction at whatever probability its row gave.
    right[i] = classes[c] == outcome.truth[i] ? 1 : 0;
  }
  return evaluation::Reliability(right, p);
}

// Counts 2, 1, 1 give the row 0.5, 0.25, 0.25, repeated for each document. The counts must not sum
// to zero, since 0 / 0 would fill the rows with NaN. The result has documents × classes values,
// the size ClassProbabilityFiguresOf asks of `shares`.
std::vector<double> TrainingShares(std::span<const int64_t> counts, std::size_t documents) {
  double total = 0;
  for (const int64_t c : counts) total += static_cast<double>(c);
  std::vector<double> shares;
  shares.reserve(documents * counts.size());
  for (std::size_t i = 0; i < documents; ++i) {
    for (const int64_t c : counts) shares.push_back(static_cast<double>(c) / total);
  }
  return shares;
}

void ReportClasses(const methodeval::Outcome& outcome, const evaluation::ValueClassFigures& f,
                   Output& out, const std::optional<ClassProbabilityFigures>& probabilities) {
  // Only the summary figures are optional and can read NA; the per-class figures below are plain
  // numbers.
  const auto figure = [](const std::optional<double>& v) {
    return v ? numtext::FormatShortest(*v) : std::string("NA");
  };
  const methodeval::MethodResult& method = outcome.methods.front();
  out << "records\t" << std::to_string(outcome.records) << "\n";
  out << "method\t" << outcome.description << "\n";
  out << "status\t" << methodeval::StatusName(method.status) << "\n";
  out << "largest_weight\t" << numtext::FormatShortest(method.largestWeight) << "\n";
  out << "classes\t" << std::to_string(f.modelClasses);
  // f.values holds the model's classes first and then the labels found only in the documents, so
  // the difference of the two sizes counts those extra labels. With values 0, 3, 6, 5 and three
  // model classes, one label is reported as not among them.
  if (f.unknown > 0) {
    out << " (and " << std::to_string(f.values.size() - f.modelClasses)
        << " labels not among them, " << std::to_string(f.unknown) << " documents)";
  }
  out << "\n";
  out << "measure\tmodel\tbaseline\n";
  out << "accuracy\t" << figure(f.model.accuracy) << "\t" << figure(f.baseline.accuracy) << "\n";
  out << "macro_f1\t" << figure(f.model.macroF1) << "\t" << figure(f.baseline.macroF1) << "\n";
  out << "weighted_f1\t" << figure(f.model.weightedF1) << "\t" << figure(f.baseline.weightedF1)
      << "\n";
  if (probabilities) {
    out << "log_loss\t" << figure(probabilities->model.logLoss) << "\t"
        << figure(probabilities->baseline.logLoss) << "\n";
    out << "brier\t" << figure(probabilities->model.brier) << "\t"
        << figure(probabilities->baseline.brier) << "\n";
  }
  out << "class\tprecision\trecall\tf1\tsupport\n";
  // Goes over all values, not just the model's classes, so a label unknown to the model still
  // shows its support.
  for (std::size_t c = 0; c < f.values.size(); ++c) {
    out << numtext::FormatShortest(f.values[c]) << "\t"
        << numtext::FormatShortest(f.model.precision[c]) << "\t"
        << numtext::FormatShortest(f.model.recall[c]) << "\t"
        << numtext::FormatShortest(f.model.f1[c]) << "\t" << std::to_string(f.model.support[c])
        << "\n";
  }
  // Rows: the true class; columns: the predicted one.
  const std::size_t k = f.values.size();
  out << "confusion";
  for (std::size_t c = 0; c < f.modelClasses; ++c)
    out << "\t" << numtext::FormatShortest(f.values[c]);
  out << "\n";
  for (std::size_t t = 0; t < k; ++t) {
    out << numtext::FormatShortest(f.values[t]);
    // Columns stop at the model's classes, as nothing else can be predicted, but the matrix is
    // stored k wide. The index must therefore use k: with k = 4 and three model classes, row 2,
    // column 1 is cell 9.
    for (std::size_t p = 0; p < f.modelClasses; ++p) {
      out << "\t" << std::to_string(f.model.confusion[t * k + p]);
    }
    out << "\n";
  }
}

}  // namespace result_classifier

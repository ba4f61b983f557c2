/*
 * Counts predicted classes against true ones in a k by k table and derives the figures from its
 * rows, columns and diagonal. Classes does this for class numbers; ClassesOfValues first turns
 * values into numbers, appending true values the model lacks, then calls Classes twice with the
 * same truth, once for the model and once for the baseline. Both report bad input as an error
 * value. PredictedClasses stands apart and picks class numbers from scores.
 */
#include "evaluation/class_metrics.h"

#include <algorithm>
#include <map>
#include <set>

namespace evaluation {

std::expected<ClassFigures, std::string> Classes(std::span<const int> truth,
                                                 std::span<const int> predicted, int classes) {
  if (truth.size() != predicted.size()) {
    return std::unexpected(std::to_string(truth.size()) + " true classes for " +
                           std::to_string(predicted.size()) + " predicted ones");
  }
  if (classes < 1) return std::unexpected(std::string("no class"));
  const auto k = static_cast<std::size_t>(classes);
  ClassFigures f;
  f.classes = classes;
  f.count = truth.size();
  f.confusion.assign(k * k, 0);
  for (std::size_t i = 0; i < truth.size(); ++i) {
    // Checked before the table is touched, since a number outside 0 to k − 1 would hit a wrong
    // cell or run past the end. With k = 3, truth 1 and prediction 2 land in cell 1·3 + 2 = 5.
    if (truth[i] < 0 || truth[i] >= classes || predicted[i] < 0 || predicted[i] >= classes) {
      return std::unexpected("class number out of range at pair " + std::to_string(i));
    }
    ++f.confusion[static_cast<std::size_t>(truth[i]) * k + static_cast<std::size_t>(predicted[i])];
  }
  f.precision.assign(k, 0.0);
  f.recall.assign(k, 0.0);
  f.f1.assign(k, 0.0);
  f.support.assign(k, 0);
  std::size_t correct = 0;
  double f1Sum = 0;
  double weighted = 0;
  std::size_t present = 0;
  for (std::size_t c = 0; c < k; ++c) {
    const std::size_t tp = f.confusion[c * k + c];
    std::size_t row = 0;
    std::size_t column = 0;
    for (std::size_t o = 0; o < k; ++o) {
      row += f.confusion[c * k + o];
      column += f.confusion[o * k + c];
    }
    correct += tp;
    f.support[c] = row;
    if (column > 0) f.precision[c] = static_cast<double>(tp) / static_cast<double>(column);
    if (row > 0) f.recall[c] = static_cast<double>(tp) / static_cast<double>(row);
    if (row + column > 0) {
      // Row is TP + FN and column TP + FP, so their sum is the whole denominator: TP 2, row 3 and
      // column 2 give 4/5.
      f.f1[c] = 2.0 * static_cast<double>(tp) / static_cast<double>(row + column);
      f1Sum += f.f1[c];
      ++present;
    }
    weighted += static_cast<double>(row) * f.f1[c];
  }
  if (f.count > 0) {
    const auto n = static_cast<double>(f.count);
    f.accuracy = static_cast<double>(correct) / n;
    // With at least one pair, that pair's true class has a non-empty row, so present is at least 1
    // here.
    f.macroF1 = f1Sum / static_cast<double>(present);
    f.weightedF1 = weighted / n;
  }
  return f;
}

std::vector<int> PredictedClasses(std::span<const double> scores, int classes) {
  const auto k = static_cast<std::size_t>(classes);
  // Zero classes give an empty result instead of a division by 0. Scores after the last full group
  // of k are left out: 10 scores of 3 classes make 3 documents.
  std::vector<int> out(k == 0 ? 0 : scores.size() / k);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < k; ++c) {
      // Strictly greater, so a later equal score cannot displace an earlier one: 0.5, 0.5, −1
      // gives class 0.
      if (scores[i * k + c] > scores[i * k + best]) best = c;
    }
    out[i] = static_cast<int>(best);
  }
  return out;
}

std::expected<ValueClassFigures, std::string> ClassesOfValues(std::span<const double> modelClasses,
                                                              std::span<const double> truth,
                                                              std::span<const double> predicted,
                                                              double baselineClass) {
  // Repeats the class once per document, so that the overload below does all the checking and
  // counting.
  const std::vector<double> baseline(truth.size(), baselineClass);
  return ClassesOfValues(modelClasses, truth, predicted, baseline);
}

std::expected<ValueClassFigures, std::string> ClassesOfValues(
    std::span<const double> modelClasses, std::span<const double> truth,
    std::span<const double> predicted, std::span<const double> baselinePredicted) {
  if (truth.size() != predicted.size() || truth.size() != baselinePredicted.size()) {
    return std::unexpected(std::to_string(truth.size()) + " labels for " +
                           std::to_string(predicted.size()) + " predictions and " +
                           std::to_string(baselinePredicted.size()) + " of the baseline");
  }
  ValueClassFigures out;
  std::map<double, int> index;
  for (const double v : modelClasses) {
    // The number is the value's position in out.values. For a repeated value emplace keeps the
    // first number while push_back still adds a slot, so later numbers and positions stay in step.
    index.emplace(v, static_cast<int>(out.values.size()));
    out.values.push_back(v);
  }
  out.modelClasses = out.values.size();
  // Gathered in a set first, so that a value shared by several documents becomes one class.
  std::set<double> unseen;
  for (const double v : truth) {
    if (!index.contains(v)) unseen.insert(v);
  }
  for (const double v : unseen) {
    index.emplace(v, static_cast<int>(out.values.size()));
    out.values.push_back(v);
  }
  const auto known = [&](double v) -> std::optional<int> {
    const auto it = index.find(v);
    // Numbers from modelClasses up belong to values found only in the truth. With model classes 1,
    // 5, 9 and a true 7 numbered 3, a prediction of 7 is refused.
    if (it == index.end() || it->second >= static_cast<int>(out.modelClasses)) return std::nullopt;
    return it->second;
  };
  std::vector<int> t;
  std::vector<int> p;
  std::vector<int> b;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    // Every true value was numbered above, so the lookup finds it.
    const int ti = index.at(truth[i]);
    if (ti >= static_cast<int>(out.modelClasses)) ++out.unknown;
    t.push_back(ti);
    const std::optional<int> pi = known(predicted[i]);
    if (!pi) return std::unexpected("prediction " + std::to_string(i) + " is not a class");
    p.push_back(*pi);
    const std::optional<int> bi = known(baselinePredicted[i]);
    if (!bi) return std::unexpected(std::string("the baseline's class is not one of the model's"));
    b.push_back(*bi);
  }
  // Includes the appended classes, so that the numbers in t stay in range for Classes. It is 0
  // only with neither model classes nor documents, which Classes refuses.
  const int k = static_cast<int>(out.values.size());
  auto model = Classes(t, p, k);
  if (!model) return std::unexpected(model.error());
  auto baseline = Classes(t, b, k);
  if (!baseline) return std::unexpected(baseline.error());
  out.model = std::move(*model);
  out.baseline = std::move(*baseline);
  return out;
}

}  // namespace evaluation

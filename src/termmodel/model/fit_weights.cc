/*
 * Turns the fit options into one weight per row, and into the words that describe them. RowWeights
 * maps 0/1 labels to class indices and hands them to ClassRowWeights, which callers with classes
 * of their own use directly. An empty result means an unweighted fit, and both pass the options'
 * own weights through untouched when no class weighting is asked for.
 */
#include "termmodel/model/fit_weights.h"

#include <algorithm>
#include <cstdint>

#include "base/numtext/format_float.h"

namespace termmodel {

std::vector<double> ClassRowWeights(const FitOptions& options, std::span<const int> classOf,
                                    int k) {
  std::vector<double> weights = options.weights;
  if (options.classWeight == ClassWeight::kNone) return weights;
  const auto width = static_cast<std::size_t>(k);
  std::vector<int64_t> counts(width, 0);
  // Rows are counted, not their own weights, and each class indexes the array unchecked, so it
  // must lie in 0 to k − 1.
  for (const int c : classOf) ++counts[static_cast<std::size_t>(c)];
  int present = 0;
  for (const int64_t count : counts) present += count > 0 ? 1 : 0;
  const double n = static_cast<double>(classOf.size());
  // Classes without rows are left out of the divisor and keep factor 0. Counts 6, 2 and 0 give n =
  // 8 and 2 present classes, so factors 8/12 and 8/4: each present class then totals 4 and the sum
  // stays 8.
  std::vector<double> factor(width, 0.0);
  for (std::size_t c = 0; c < width; ++c) {
    if (counts[c] > 0)
      factor[c] = n / (static_cast<double>(present) * static_cast<double>(counts[c]));
  }
  // No weights means 1 for each row; the vector must be filled before the factors are multiplied
  // in.
  if (weights.empty()) weights.assign(classOf.size(), 1.0);
  for (std::size_t i = 0; i < classOf.size(); ++i)
    weights[i] *= factor[static_cast<std::size_t>(classOf[i])];
  return weights;
}

std::expected<std::vector<double>, std::string> RowWeights(const FitOptions& options,
                                                           std::span<const double> labels,
                                                           const FitOptionNames& names) {
  if (options.classWeight == ClassWeight::kNone) return options.weights;
  std::vector<int> classOf(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] != 0 && labels[i] != 1) {
      return std::unexpected(std::string(names.classWeight) + " " +
                             std::string(ClassWeightName(options.classWeight)) +
                             " needs labels that are all 0 or 1, or classes, and label " +
                             std::to_string(i + 1) + " is " + numtext::FormatShortest(labels[i]));
    }
    classOf[i] = labels[i] == 1 ? 1 : 0;
  }
  return ClassRowWeights(options, classOf, 2);
}

std::string WeightsText(const FitOptions& options) {
  const bool balanced = options.classWeight == ClassWeight::kBalanced;
  // Weights that are all 1 weigh nothing: the model is the unweighted one,
  // to the bit, and its file says nothing of them either.
  const bool ones =
      std::all_of(options.weights.begin(), options.weights.end(), [](double w) { return w == 1; });
  // Also true of an empty vector, so absent weights and all ones read the same.
  if (ones) return balanced ? "balanced" : "";
  return balanced ? "per document, balanced" : "per document";
}

}  // namespace termmodel

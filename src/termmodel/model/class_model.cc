/*
 * Assembles a linear classifier from its parts and scores texts with it. FromParts is the gate:
 * the scoring methods index theta by class and term without bounds checks and rely on the sizes it
 * has compared. Score turns a text into a sparse row by the vocabulary, ScoreRow hands that row to
 * ClassScores, and Probabilities converts finished scores by the loss and temperature the model
 * holds.
 */
#include "termmodel/model/class_model.h"

#include <cmath>
#include <utility>

#include "termmodel/model/class_probability.h"

namespace termmodel {

std::expected<ClassModel, std::string> ClassModel::FromParts(termfeatures::Vocabulary vocabulary,
                                                             std::vector<double> classes,
                                                             std::vector<int64_t> counts,
                                                             std::vector<double> theta,
                                                             double lambda) {
  const auto m = static_cast<std::size_t>(vocabulary.size());
  const std::size_t k = classes.size();
  if (k < 2 || k > kMaxClasses) {
    return std::unexpected(std::to_string(k) + " classes, not 2 to " + std::to_string(kMaxClasses));
  }
  for (std::size_t c = 0; c < k; ++c) {
    // The comparison is strict, so a repeated value is refused too: {2, 5, 5} fails at c = 2, as 5
    // < 5 is false.
    if (!std::isfinite(classes[c]) || (c > 0 && !(classes[c - 1] < classes[c]))) {
      return std::unexpected(std::string("the class values are not finite and ascending"));
    }
  }
  if (counts.size() != k) {
    return std::unexpected(std::to_string(counts.size()) + " class counts for " +
                           std::to_string(k) + " classes");
  }
  for (const int64_t count : counts) {
    if (count < 0) return std::unexpected(std::string("a negative class count"));
  }
  // With 3 classes and 10 terms theta must hold 3 x 11 = 33 numbers. Another size would shift the
  // blocks or let ClassScores read past the end.
  if (theta.size() != k * (m + 1)) {
    return std::unexpected("the parameter vector holds " + std::to_string(theta.size()) +
                           " numbers, not " + std::to_string(k) + " x " + std::to_string(m + 1));
  }
  for (const double v : theta) {
    if (!std::isfinite(v)) return std::unexpected(std::string("a parameter is not finite"));
  }
  if (!std::isfinite(lambda)) return std::unexpected(std::string("a parameter is not finite"));
  // Loss, temperature and weights keep their defaults here; the caller sets them on the finished
  // model.
  ClassModel model;
  model.vocabulary_ = std::move(vocabulary);
  model.classes_ = std::move(classes);
  model.counts_ = std::move(counts);
  model.theta_ = std::move(theta);
  model.lambda_ = lambda;
  return model;
}

void ClassModel::Probabilities(std::span<const double> scores, std::span<double> out) const {
  ClassProbabilities(loss_, temperature_, scores, out);
}

int ClassModel::majority() const {
  std::size_t best = 0;
  for (std::size_t c = 1; c < counts_.size(); ++c) {
    // Gives an index, not a class value: counts {3, 8, 8} give 1, since an equal count does not
    // replace the first.
    if (counts_[c] > counts_[best]) best = c;
  }
  return static_cast<int>(best);
}

void ClassScores(std::span<const double> theta, std::size_t terms, std::span<const uint32_t> col,
                 std::span<const double> value, std::span<double> out) {
  const std::size_t stride = terms + 1;
  for (std::size_t c = 0; c < out.size(); ++c) {
    // With 10 terms the stride is 11, so class 2 has its bias at 22 and its weight for column 4 at
    // 22 + 1 + 4 = 27.
    const double* t = theta.data() + c * stride;
    double h = t[0];
    // Floating-point sums depend on their order, so adding the entries in another order could
    // change a score's last bits.
    for (std::size_t e = 0; e < col.size(); ++e) h += value[e] * t[1 + col[e]];
    out[c] = h;
  }
}

void ClassModel::ScoreRow(std::span<const uint32_t> col, std::span<const double> value,
                          std::span<double> out) const {
  // ClassScores takes the number of classes from out.size(), so a longer buffer is cut to k here;
  // a shorter one breaks the precondition of first().
  ClassScores(theta_, static_cast<std::size_t>(vocabulary_.size()), col, value,
              out.first(classes_.size()));
}

void ClassModel::Score(std::string_view text, std::span<double> out) {
  vocabulary_.Transform(text, row_);
  ScoreRow(row_.col, row_.value, out);
}

}  // namespace termmodel

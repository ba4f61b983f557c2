// termmodel/class_model: the result classifier for k classes on term features,
// one-vs-rest: one linear scorer per class on the same vocabulary, each a
// bias and one weight per term, fitted to the 0/1 indicator of its class
// (termmodel/class_fit). A text's scores are the k scorers' values on its
// row, and its class the one with the highest score (of equal scores the
// first, the smallest value). A training text scores exactly (bit for bit)
// as its row did at fitting time.
#ifndef TRC_TERMMODEL_CLASS_MODEL_H_
#define TRC_TERMMODEL_CLASS_MODEL_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "termmodel/model/fit_options.h"
#include "termmodel/termfeatures/term_features.h"

namespace termmodel {

// More distinct labels than this are refused as classes.
inline constexpr std::size_t kMaxClasses = 1000;

// out[c] = theta[c·(terms + 1)] + Σ value·theta[c·(terms + 1) + 1 + col], in
// the row's order, for the out.size() classes: the one sum behind every class
// score.
void ClassScores(std::span<const double> theta, std::size_t terms, std::span<const uint32_t> col,
                 std::span<const double> value, std::span<double> out);

class ClassModel {
 public:
  // `classes` the k class values (2 ≤ k ≤ kMaxClasses, finite, strictly
  // ascending), `counts` the training documents of each, `theta` k blocks of
  // m + 1 values (class c's bias at c·(m + 1), then its m term weights).
  // Fails, saying why, when a size does not agree or a value is not finite.
  static std::expected<ClassModel, std::string> FromParts(termfeatures::Vocabulary vocabulary,
                                                          std::vector<double> classes,
                                                          std::vector<int64_t> counts,
                                                          std::vector<double> theta, double lambda);

  const termfeatures::Vocabulary& vocabulary() const { return vocabulary_; }
  const std::vector<double>& classes() const { return classes_; }
  const std::vector<int64_t>& counts() const { return counts_; }
  int classCount() const { return static_cast<int>(classes_.size()); }
  const std::vector<double>& theta() const { return theta_; }
  double lambda() const { return lambda_; }
  // The loss its scorers were fitted by: least squares (scores on the 0/1
  // indicators' scale) or the logistic loss (scores are decision values;
  // 1/(1 + e^(−score)) is the class's one-vs-rest probability).
  Loss loss() const { return loss_; }
  void SetLoss(Loss loss) { loss_ = loss; }
  // Least squares' softmax temperature, fitted on the cross-validated scores
  // (termmodel/class_probability), if it has one.
  std::optional<double> temperature() const { return temperature_; }
  void SetTemperature(std::optional<double> temperature) { temperature_ = temperature; }
  // out[c] = P(class c) from a row of the model's `scores`
  // (termmodel::ClassProbabilities by its loss and temperature); out may be
  // scores itself.
  void Probabilities(std::span<const double> scores, std::span<double> out) const;
  // How its documents were weighed in the fit, as TermModel::weights().
  const std::string& weights() const { return weights_; }
  void SetWeights(std::string weights) { weights_ = std::move(weights); }
  // The most frequent training class's index (the first of a tie): the
  // majority baseline.
  int majority() const;

  // out[c] = class c's bias + Σ value·weight over the row's entries, in the
  // row's order (out: classCount()).
  void ScoreRow(std::span<const uint32_t> col, std::span<const double> value,
                std::span<double> out) const;
  // The scores of `text`. Not safe to call from two threads at once: it
  // reuses the model's scratch row.
  void Score(std::string_view text, std::span<double> out);

 private:
  ClassModel() = default;

  termfeatures::Vocabulary vocabulary_;
  std::vector<double> classes_;
  std::vector<int64_t> counts_;
  std::vector<double> theta_;
  double lambda_ = 0;
  Loss loss_ = Loss::kSquared;
  std::optional<double> temperature_;
  std::string weights_;
  termfeatures::Row row_;
};

}  // namespace termmodel

#endif  // TRC_TERMMODEL_CLASS_MODEL_H_

// termmodel: the result classifier fitted on term features (see
// termfeatures): ridge least squares on all terms (ridge/solver) or on K LSI
// components of them (ridge/projection), λ given or chosen by
// cross-validation (ridge/lambda_path), and the fitted model that scores new
// texts. Every model scores through one weight per term, so a training text
// scores exactly (bit for bit) as its row did at fitting time, and the same
// text always scores the same.
#ifndef TRC_TERMMODEL_TERM_MODEL_H_
#define TRC_TERMMODEL_TERM_MODEL_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "termmodel/model/fit_options.h"
#include "termmodel/model/probability.h"
#include "termmodel/ridge/lambda_path.h"
#include "termmodel/termfeatures/term_features.h"

namespace termmodel {

class TermModel {
 public:
  // A model from its parts. components 0: θ holds the bias and one weight per
  // term; components K: θ holds the bias and K component weights, basis the
  // terms' K values by rows (term t's at t·K) and sigma the K singular
  // values. Fails when the sizes do not agree or a value is not finite.
  static std::expected<TermModel, std::string> FromParts(termfeatures::Vocabulary vocabulary,
                                                         int64_t components,
                                                         std::vector<double> theta,
                                                         std::vector<double> basis,
                                                         std::vector<double> sigma, double lambda);

  const termfeatures::Vocabulary& vocabulary() const { return vocabulary_; }
  int64_t components() const { return components_; }
  const std::vector<double>& theta() const { return theta_; }
  const std::vector<double>& basis() const { return basis_; }
  const std::vector<double>& sigma() const { return sigma_; }
  double lambda() const { return lambda_; }
  double bias() const { return theta_[0]; }
  // The weight of every term: θ(1..) itself, or basis·θ(1..) with components.
  const std::vector<double>& termWeights() const { return termWeights_; }

  // The loss it was fitted with: kSquared (the default) or kLogistic, whose
  // score is the decision value and probability its sigmoid.
  Loss loss() const { return loss_; }
  // How a score becomes P(label 1): the sigmoid for the logistic loss, a
  // least-squares 0/1 model's Platt sigmoid, or none.
  const std::optional<Sigmoid>& probabilityMap() const { return probability_; }
  // Sets both: the logistic loss takes the plain sigmoid, the squared one
  // `platt` (which may be none).
  void SetLoss(Loss loss, std::optional<Sigmoid> platt);
  // How its documents were weighed in the fit (WeightsText: "per document",
  // "balanced", ...), empty when they were not; the model file records it.
  const std::string& weights() const { return weights_; }
  void SetWeights(std::string weights) { weights_ = std::move(weights); }
  // P(label 1) of a score, when the model has a map.
  std::optional<double> Probability(double score) const {
    if (!probability_) return std::nullopt;
    return (*probability_)(score);
  }

  // bias + Σ value·weight over the row's entries, in the row's order.
  double ScoreRow(std::span<const uint32_t> col, std::span<const double> value) const;
  // The score of `text`. Not safe to call from two threads at once: it
  // reuses the model's scratch row.
  double Score(std::string_view text);

 private:
  TermModel() = default;

  termfeatures::Vocabulary vocabulary_;
  int64_t components_ = 0;
  std::vector<double> theta_;
  std::vector<double> basis_;
  std::vector<double> sigma_;
  double lambda_ = 0;
  Loss loss_ = Loss::kSquared;
  std::optional<Sigmoid> probability_;
  std::string weights_;
  std::vector<double> termWeights_;
  termfeatures::Row row_;
};

// The pairs' minimum document frequency a fit with `options` uses.
int64_t PairMinDf(const FitOptions& options);

// ngrams 0 means: word pairs (ngrams 2). On real text pairs win on every
// label tried, far beyond cross-validation's noise (bench/README.md), so
// validating words alone as well would only add its time.
inline constexpr int kAutoNgrams = 2;

struct FitReport {
  int64_t documents = 0;
  int64_t words = 0;
  int64_t pairs = 0;
  int64_t distinctPairs = 0;  // before the minimum document frequency
  int64_t nonZeros = 0;
  int64_t matrixBytes = 0;
  int ngrams = 1;
  bool ngramsChosen = false;  // ngrams was 0 (auto)
  bool normalise = true;
  int64_t componentsAsked = 0;
  Loss lossAsked = Loss::kSquared;
  std::string weights;         // WeightsText of the options: empty when unweighted
  Loss loss = Loss::kSquared;  // the one fitted
  // With auto: the curve of the loss not chosen, and its chosen point.
  std::vector<ridge::CurvePoint> otherCurve;
  std::size_t otherChosen = 0;
  int64_t components = 0;
  double lambda = 0;
  bool lambdaChosen = false;
  int folds = 0;                         // 0: no cross-validation
  std::vector<ridge::CurvePoint> curve;  // the λ walked, or the given λ alone
  std::size_t chosen = 0;
  ridge::Edge edge;  // the walk past an end of the grid, when it went there
  std::optional<double> trainR2;
  std::optional<double> trainAuc;  // 0/1 labels
  std::optional<double> cvR2;      // at the chosen λ
  std::optional<double> cvAuc;
  int64_t iterations = 0;              // solver steps of the final fit (Newton steps: logistic)
  int64_t innerIterations = 0;         // the logistic fit's conjugate-gradient steps
  std::optional<Sigmoid> probability;  // the model's map to P(label 1), if any
  double residualRatio = 0;            // its relative gradient norm at the end
  double featureSeconds = 0;
  double lambdaSeconds = 0;
  double fitSeconds = 0;
  std::vector<std::string> notes;
};

struct FittedModel {
  TermModel model;
  FitReport report;
  std::vector<double> predictions;  // the training texts' scores
};

// Fits a model to `texts` and their `labels` (one each). Fails, with a
// one-line reason, on no text, labels of another count or not finite, λ not
// above 0, K below 0, ngrams other than 0, 1 or 2, fewer than 2 folds, no
// counted word in any text, or a failed factorisation, and on the logistic
// loss (or auto) with components or with a label other than 0 or 1. Labels
// all equal give a constant model, with a note. A model of 0/1 labels has
// probabilities: the logistic loss's own, or a least-squares model's Platt
// sigmoid of the cross-validated scores (none when there was no
// cross-validation).
errors::Expected<FittedModel> FitTermModel(textarena::Texts texts, std::span<const double> labels,
                                           const FitOptions& options);
// The same for texts the fit takes over: it empties `texts` once it has
// their features, before λ is chosen and the model solved.
errors::Expected<FittedModel> FitTermModel(textarena::Arena&& texts, std::span<const double> labels,
                                           const FitOptions& options);

// The report as "name<TAB>value" lines, the λ curve as a table.
std::string FormatReport(const FitReport& report);
// Which end of the λ grid was best, how far the walk went past it, and why it
// stopped: the report's lambda_edge line.
std::string EdgeText(const ridge::Edge& edge);

// Its first lines, the features' (documents to components), which a class
// model's report shares.
std::string FormatFeatures(const FitReport& report);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_TERM_MODEL_H_

/*
 * Fits a linear model by batch gradient ascent and reports on it as text. Create stores the data
 * and sizes θ from the first example; Train checks the shapes, then in each pass computes the
 * residuals through Predict, derives the next θ from them and takes it over value by value. The
 * methods share θ: Predict and TextForm read it as it stands, and a second Train would go on from
 * it.
 */
#include "trainer/classifier/result_classifier.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "base/numtext/format_float.h"

namespace classifier {
namespace {

constexpr std::string_view kNoExamples = "ERROR: Attempting to learn with no training examples!\n";
constexpr std::string_view kNoLabels =
    "ERROR: Attempting to learn with no expected results! This isn't an unsupervised model!! "
    "You'll need to include data before you learn :)\n";
constexpr std::string_view kDiverged =
    "Sorry! Learning diverged. Some value of the parameter vector theta is ±Inf or NaN";

}  // namespace

ResultClassifier ResultClassifier::Create(std::string method, double alpha, double lambda,
                                          int64_t maxIterations,
                                          std::vector<std::vector<double>> examples,
                                          std::vector<double> labels, ReportSink report) {
  ResultClassifier c;
  c.alpha_ = alpha;
  c.lambda_ = lambda;
  c.maxIterations_ = maxIterations;
  c.method_ = std::move(method);
  c.examples_ = std::move(examples);
  c.labels_ = std::move(labels);
  // The extra entry is the bias: 3 features give 4 zeros. This has to follow the move into
  // examples_, from which the length is read.
  if (!c.examples_.empty()) c.theta_.assign(c.examples_[0].size() + 1, 0.0);
  c.report_ = std::move(report);
  return c;
}

void ResultClassifier::Report(std::string_view text) const {
  // Calling an empty std::function throws, so an unset sink is skipped.
  if (report_) report_(text);
}

std::expected<void, std::string> ResultClassifier::CheckTrainingData() const {
  // Reports the text first and moves it into the result after, so that both carry the same
  // message.
  auto fail = [this](std::string message) -> std::expected<void, std::string> {
    Report(message);
    return std::unexpected(std::move(message));
  };
  // The order of the two tests matters: with no examples there is no examples_[0] to look at.
  if (examples_.empty() || examples_[0].empty()) return fail(std::string(kNoExamples));
  if (labels_.empty()) return fail(std::string(kNoLabels));
  // Train reads one label for each example, so with fewer it would run past the end of labels_;
  // surplus ones are not read.
  if (labels_.size() < examples_.size()) {
    return fail("ERROR: Attempting to learn with " + std::to_string(labels_.size()) +
                " expected results for " + std::to_string(examples_.size()) +
                " training examples!\n");
  }
  const std::size_t features = examples_[0].size();
  for (std::size_t i = 1; i < examples_.size(); ++i) {
    if (examples_[i].size() != features) {
      return fail("ERROR: Training example " + std::to_string(i) + " has " +
                  std::to_string(examples_[i].size()) + " features, the first has " +
                  std::to_string(features) + "!\n");
    }
  }
  return {};
}

std::expected<void, std::string> ResultClassifier::Train() {
  if (auto ok = CheckTrainingData(); !ok) return ok;

  const std::size_t n = examples_.size();
  const std::size_t features = examples_[0].size();
  Report("Training:\n\tModel: Logistic (Binary) Classification\n\tOptimization Method: " + method_ +
         "\n\tTraining Examples: " + std::to_string(n) + "\n\tFeatures: " +
         std::to_string(features) + "\n\tLearning Rate α: " + numtext::FormatGeneral(alpha_) +
         "\n\tRegularization Parameter λ: " + numtext::FormatGeneral(lambda_) + "\n...\n\n");

  // g(j) sums x(i,j)·r(i) with the residual r(i) = y(i) − h(θ, example i).
  // The residual depends on i only, so it is computed once per pass; the
  // values and the order of every sum are those of evaluating h afresh for
  // each j.
  std::vector<double> residual(n);
  std::vector<double> next(theta_.size());
  for (int64_t iteration = 0; iteration < maxIterations_; ++iteration) {
    // CheckTrainingData has made sure that every row is as long as the first, which θ was sized
    // from, so Predict's length test holds here.
    for (std::size_t i = 0; i < n; ++i) residual[i] = labels_[i] - Predict(examples_[i]);
    for (std::size_t j = 0; j <= features; ++j) {
      double gradient = 0;
      if (j == 0) {
        for (std::size_t i = 0; i < n; ++i) gradient += residual[i];
      } else {
        for (std::size_t i = 0; i < n; ++i) gradient += examples_[i][j - 1] * residual[i];
        // The penalty comes off after the whole sum. With α = 0.1, λ = 2, θ(1) = 1 and a sum of 5,
        // the gradient is 3 and θ(1) becomes 1.3.
        gradient -= lambda_ * theta_[j];
      }
      next[j] = theta_[j] + alpha_ * gradient;
    }
    for (std::size_t j = 0; j <= features; ++j) {
      // Tested before the value is stored, so θ itself takes in no NaN or infinity.
      if (!std::isfinite(next[j])) {
        std::string error(kDiverged);
        Report("\nERROR: Error while learning –\n\t" + error + "\n\n");
        return std::unexpected(std::move(error));
      }
      theta_[j] = next[j];
    }
  }

  Report("Training Completed.\n" + TextForm() + "\n\n");
  return {};
}

double ResultClassifier::Predict(std::span<const double> x) const {
  // An empty θ fails this test for x of any length, so θ(0) exists below.
  if (theta_.size() != x.size() + 1) return std::numeric_limits<double>::quiet_NaN();
  double h = theta_[0];
  // Floating-point addition is not associative: starting from the bias and going left to right
  // decides the last bits of the result, and with them those of θ.
  for (std::size_t j = 0; j < x.size(); ++j) h += x[j] * theta_[j + 1];
  return h;
}

std::string ResultClassifier::TextForm() const {
  std::string out = "h(θ,x) = ";
  if (theta_.empty()) return out;
  out += numtext::FormatFixed(theta_[0], 3);
  out += " + ";
  for (std::size_t j = 1; j < theta_.size(); ++j) {
    // The separator before the first term is already written after the bias, so only later terms
    // add their own.
    if (j > 1) out += " + ";
    out += numtext::FormatFixed(theta_[j], 5);
    out += "(x[" + std::to_string(j) + "])";
  }
  return out;
}

}  // namespace classifier

#include "termmodel/model/class_probability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace termmodel {
namespace {

// Hand computations: the logistic loss's sigmoids over their sum (a
// temperature is not theirs); least squares' scores without a temperature
// floored at kClassProbabilityFloor over their sum.
TEST(ClassProbabilities, MatchTheHandComputationAndSumToOne) {
  const std::vector<double> scores = {2.0, -1.0, 0.0};
  const auto sigmoid = [](double s) { return 1 / (1 + std::exp(-s)); };
  const double sum = sigmoid(2) + sigmoid(-1) + sigmoid(0);
  std::vector<double> p(3);
  ClassProbabilities(Loss::kLogistic, 0.5, scores, p);  // no temperature for logistic
  EXPECT_NEAR(p[0], sigmoid(2) / sum, 1e-15);
  EXPECT_NEAR(p[1], sigmoid(-1) / sum, 1e-15);
  EXPECT_NEAR(p[2], 0.5 / sum, 1e-15);

  const std::vector<double> squared = {0.75, -0.2, 0.25, 0.0};
  std::vector<double> q(4);
  ClassProbabilities(Loss::kSquared, std::nullopt, squared, q);
  const double total = 1 + 2 * kClassProbabilityFloor;
  EXPECT_NEAR(q[0], 0.75 / total, 1e-15);
  EXPECT_NEAR(q[2], 0.25 / total, 1e-15);
  // A score at or below 0 keeps a small probability, never 0.
  EXPECT_EQ(q[1], q[3]);
  EXPECT_GT(q[1], 0);

  // Every score below 0: the classes share alike. In place, as a row's
  // scores are turned into its probabilities.
  std::vector<double> low = {-3, -1, -2};
  ClassProbabilities(Loss::kSquared, std::nullopt, low, low);
  for (const double v : low) EXPECT_NEAR(v, 1.0 / 3, 1e-15);

  for (const auto* row : {&p, &q}) {
    double s = 0;
    for (const double v : *row) s += v;
    EXPECT_NEAR(s, 1, 1e-15);
  }
}

// Least squares with a temperature: the softmax of score / T, computed
// without overflow and never exactly 0 however far apart the scores are.
TEST(ClassProbabilities, SoftmaxOfAFittedTemperature) {
  const std::vector<double> scores = {0.9, 0.1, -0.2};
  std::vector<double> p(3);
  ClassProbabilities(Loss::kSquared, 0.25, scores, p);
  const double sum = std::exp(0.9 / 0.25) + std::exp(0.1 / 0.25) + std::exp(-0.2 / 0.25);
  EXPECT_NEAR(p[0], std::exp(0.9 / 0.25) / sum, 1e-15);
  EXPECT_NEAR(p[2], std::exp(-0.2 / 0.25) / sum, 1e-15);

  const std::vector<double> apart = {1e6, 0, -1e6};
  ClassProbabilities(Loss::kSquared, 1e-3, apart, p);
  EXPECT_NEAR(p[0], 1, 1e-15);
  EXPECT_GT(p[1], 0);
  EXPECT_GT(p[2], 0);
}

// The smoothed log-loss of the softmax at β = 1/T, from its definition.
double SmoothedLogLoss(double beta, const std::vector<double>& scores,
                       const std::vector<int>& classOf, int k) {
  std::vector<int64_t> count(static_cast<std::size_t>(k), 0);
  for (const int c : classOf) ++count[static_cast<std::size_t>(c)];
  double loss = 0;
  for (std::size_t r = 0; r < classOf.size(); ++r) {
    double sum = 0;
    for (int c = 0; c < k; ++c) sum += std::exp(beta * scores[r * k + c]);
    const int own = classOf[r];
    const double mine = (count[own] + 1.0) / (count[own] + 2.0);
    for (int c = 0; c < k; ++c) {
      const double target = c == own ? mine : (1 - mine) / (k - 1);
      loss -= target * (beta * scores[r * k + c] - std::log(sum));
    }
  }
  return loss;
}

// The fitted temperature is the minimum of the smoothed log-loss, found here
// by a golden-section search on the definition; scores that say nothing
// (all alike, or against the classes) have none, and scores that rank every
// row's own class first still have a finite one.
TEST(FitTemperature, MinimisesTheSmoothedLogLossOrSaysThereIsNone) {
  const int k = 3;
  const std::vector<int> classOf = {0, 1, 2, 0, 1, 2, 0, 1};
  const std::vector<double> scores = {0.8, 0.1, 0.1, 0.2, 0.5, 0.3, 0.1, 0.3, 0.6, 0.4, 0.5, 0.1,
                                      0.3, 0.6, 0.1, 0.2, 0.2, 0.6, 0.7, 0.2, 0.1, 0.5, 0.4, 0.1};
  const std::optional<double> t = FitTemperature(scores, classOf, k);
  ASSERT_TRUE(t.has_value());
  double a = 1e-3, b = 1e3;
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < 300; ++i) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    if (SmoothedLogLoss(c, scores, classOf, k) < SmoothedLogLoss(d, scores, classOf, k)) {
      b = d;
    } else {
      a = c;
    }
  }
  EXPECT_NEAR(1 / *t, (a + b) / 2, 1e-6 * (a + b));

  std::vector<double> separable(classOf.size() * k, 0.0);
  for (std::size_t r = 0; r < classOf.size(); ++r) separable[r * k + classOf[r]] = 1;
  const std::optional<double> sharp = FitTemperature(separable, classOf, k);
  ASSERT_TRUE(sharp.has_value());
  EXPECT_GT(*sharp, 0);
  EXPECT_LT(*sharp, 1);

  std::vector<double> against(classOf.size() * k, 1.0);
  for (std::size_t r = 0; r < classOf.size(); ++r) against[r * k + classOf[r]] = 0;
  for (const auto& none : {std::vector<double>(classOf.size() * k, 0.5), against}) {
    EXPECT_FALSE(FitTemperature(none, classOf, k).has_value());
  }
  EXPECT_FALSE(FitTemperature({}, {}, k).has_value());
}

}  // namespace
}  // namespace termmodel

#include "termmodel/model/class_probability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace termmodel {
namespace {

// Hand computations: the logistic loss's sigmoids over their sum; least
// squares' scores floored at kClassProbabilityFloor over their sum.
TEST(ClassProbabilities, MatchTheHandComputationAndSumToOne) {
  const std::vector<double> scores = {2.0, -1.0, 0.0};
  const auto sigmoid = [](double s) { return 1 / (1 + std::exp(-s)); };
  const double sum = sigmoid(2) + sigmoid(-1) + sigmoid(0);
  std::vector<double> p(3);
  ClassProbabilities(Loss::kLogistic, scores, p);
  EXPECT_NEAR(p[0], sigmoid(2) / sum, 1e-15);
  EXPECT_NEAR(p[1], sigmoid(-1) / sum, 1e-15);
  EXPECT_NEAR(p[2], 0.5 / sum, 1e-15);

  const std::vector<double> squared = {0.75, -0.2, 0.25, 0.0};
  std::vector<double> q(4);
  ClassProbabilities(Loss::kSquared, squared, q);
  const double total = 1 + 2 * kClassProbabilityFloor;
  EXPECT_NEAR(q[0], 0.75 / total, 1e-15);
  EXPECT_NEAR(q[2], 0.25 / total, 1e-15);
  // A score at or below 0 keeps a small probability, never 0.
  EXPECT_EQ(q[1], q[3]);
  EXPECT_GT(q[1], 0);

  // Every score below 0: the classes share alike. In place, as a row's
  // scores are turned into its probabilities.
  std::vector<double> low = {-3, -1, -2};
  ClassProbabilities(Loss::kSquared, low, low);
  for (const double v : low) EXPECT_NEAR(v, 1.0 / 3, 1e-15);

  for (const auto* row : {&p, &q}) {
    double s = 0;
    for (const double v : *row) s += v;
    EXPECT_NEAR(s, 1, 1e-15);
  }
}

}  // namespace
}  // namespace termmodel

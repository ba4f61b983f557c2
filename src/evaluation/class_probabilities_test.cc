#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "evaluation/probabilities.h"

namespace evaluation {
namespace {

// Three documents of three classes, figured by hand from the definitions.
TEST(ClassProbabilities, LogLossAndBrierFollowTheirDefinitions) {
  const std::vector<int> truth = {0, 2, 1};
  const std::vector<double> p = {0.5, 0.3, 0.2,  //
                                 0.1, 0.1, 0.8,  //
                                 0.6, 0.4, 0.0};
  const ProbabilityFigures f = ClassProbabilities(truth, p, 3);
  ASSERT_TRUE(f.logLoss && f.brier);
  EXPECT_NEAR(*f.logLoss, -(std::log(0.5) + std::log(0.8) + std::log(0.4)) / 3, 1e-15);
  // (0.25 + 0.09 + 0.04) + (0.01 + 0.01 + 0.04) + (0.36 + 0.36 + 0)
  EXPECT_NEAR(*f.brier, (0.38 + 0.06 + 0.72) / 3, 1e-15);

  // A label not among the classes: its true class gets 10⁻¹⁵ and every
  // probability counts against it.
  const ProbabilityFigures unknown =
      ClassProbabilities(std::vector<int>{-1}, std::span(p).first(3), 3);
  ASSERT_TRUE(unknown.logLoss && unknown.brier);
  EXPECT_NEAR(*unknown.logLoss, -std::log(1e-15), 1e-12);
  EXPECT_NEAR(*unknown.brier, 0.25 + 0.09 + 0.04, 1e-15);

  // Two classes: the log-loss is the 0/1 one, the Brier score twice it.
  const std::vector<double> two = {0.3, 0.7, 0.9, 0.1};
  const ProbabilityFigures c2 = ClassProbabilities(std::vector<int>{1, 1}, two, 2);
  const ProbabilityFigures b2 =
      Probabilities(std::vector<double>{1, 1}, std::vector<double>{0.7, 0.1});
  EXPECT_NEAR(*c2.logLoss, *b2.logLoss, 1e-15);
  EXPECT_NEAR(*c2.brier, 2 * *b2.brier, 1e-15);

  // No documents or mismatched sizes: no figures.
  EXPECT_FALSE(ClassProbabilities({}, {}, 3).logLoss);
  EXPECT_FALSE(ClassProbabilities(truth, std::vector<double>{0.5}, 3).brier);
}

}  // namespace
}  // namespace evaluation

/*
 * Tests ResultClassifier on the data it refuses, its starting state, its arithmetic, its text form
 * and its report. The fixture's Make builds a classifier whose sink appends to messages_, so a
 * test can compare the report message by message or, through Report, as one text. Expected
 * parameters come from hand calculation, from inputs chosen to be exact in binary, or from
 * NaiveTrain, a slower second implementation. The last test runs a fixed learning rate just below
 * and above the limits within which training settles.
 */
#include "trainer/classifier/result_classifier.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace classifier {
namespace {

using Rows = std::vector<std::vector<double>>;

// The classifier's own constants sit in an unnamed namespace of its source file and cannot be
// reached from here, so a change of wording has to be made in both places.
constexpr char kHeaderStart[] = "Training:\n\tModel: Logistic (Binary) Classification\n";
constexpr char kNoExamples[] = "ERROR: Attempting to learn with no training examples!\n";
constexpr char kNoLabels[] =
    "ERROR: Attempting to learn with no expected results! This isn't an unsupervised model!! "
    "You'll need to include data before you learn :)\n";
constexpr char kDiverged[] =
    "Sorry! Learning diverged. Some value of the parameter vector theta is \xC2\xB1Inf or NaN";

std::string Header(const std::string& method, int n, int k, const std::string& alpha,
                   const std::string& lambda) {
  // alpha and lambda come as finished text, so the expected number format (0.0001, 6) is stated by
  // the test and not computed by the formatter the classifier uses. The bytes CE B1 and CE BB are
  // α and λ in UTF-8.
  return std::string(kHeaderStart) + "\tOptimization Method: " + method +
         "\n\tTraining Examples: " + std::to_string(n) + "\n\tFeatures: " + std::to_string(k) +
         "\n\tLearning Rate \xCE\xB1: " + alpha +
         "\n\tRegularization Parameter \xCE\xBB: " + lambda + "\n...\n\n";
}

std::string DivergenceBlock() {
  return std::string("\nERROR: Error while learning \xE2\x80\x93\n\t") + kDiverged + "\n\n";
}

// Collects the report message by message.
class ResultClassifierTest : public testing::Test {
 protected:
  ResultClassifier Make(Rows examples, std::vector<double> labels, double alpha = 0.0001,
                        double lambda = 6, int64_t iterations = 800) {
    // The sink holds the fixture's address, so a classifier must not train after the fixture is
    // gone. Messages of several classifiers pile up in messages_, which is why the table tests
    // clear it for each row.
    return ResultClassifier::Create("Batch Gradient Ascent", alpha, lambda, iterations,
                                    std::move(examples), std::move(labels),
                                    [this](std::string_view m) { messages_.emplace_back(m); });
  }
  std::string Report() const {
    // Joining hides where one message ends and the next begins; tests that check the split compare
    // messages_ itself.
    std::string all;
    for (const auto& m : messages_) all += m;
    return all;
  }
  std::vector<std::string> messages_;
};

TEST_F(ResultClassifierTest, MissingDataFailsWithTheReportedMessage) {
  struct Case {
    const char* name;
    Rows examples;
    std::vector<double> labels;
    std::string want;
  };
  const Case cases[] = {
      {"no example", {}, {1.0}, kNoExamples},
      {"first example without features", {{}, {1.0}}, {1.0, 2.0}, kNoExamples},
      {"no label", {{1.0}, {2.0}}, {}, kNoLabels},
      {"fewer labels than examples",
       {{1.0}, {2.0}, {3.0}},
       {1.0, 2.0},
       "ERROR: Attempting to learn with 2 expected results for 3 training examples!\n"},
      {"ragged examples",
       {{1.0, 2.0}, {3.0, 4.0}, {5.0}},
       {1.0, 2.0, 3.0},
       "ERROR: Training example 2 has 1 features, the first has 2!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    ResultClassifier clf = Make(c.examples, c.labels);
    // Kept to show that a refused training leaves θ alone.
    std::vector<double> before = clf.Parameters();
    auto result = clf.Train();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.want);
    // A single message means that the training header was not written: the checks run before it.
    EXPECT_EQ(messages_, std::vector<std::string>{c.want});
    EXPECT_EQ(clf.Parameters(), before);
  }
}

TEST_F(ResultClassifierTest, ParametersStartAtZeroWithOneMoreThanTheFirstExample) {
  EXPECT_EQ(Make({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}}, {1.0, 2.0}).Parameters(),
            (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
  EXPECT_TRUE(Make({}, {}).Parameters().empty());
  EXPECT_EQ(Make({}, {}).TextForm(), "h(\xCE\xB8,x) = ");
  // No feature: the bias alone, and the form still ends in " + ".
  EXPECT_EQ(Make({{}}, {1.0}).TextForm(), "h(\xCE\xB8,x) = 0.000 + ");
}

// x = 1, 2 and y = 1, 2 with α = 0.5 and λ = 2, all exact in binary:
//   pass 1: r = (1, 2),      g = (3, 5),               θ = (1.5, 2.5)
//   pass 2: r = (-3, -4.5),  g = (-7.5, -12 - 2·2.5),  θ = (-2.25, -6)
// Regularising the bias would give θ(0) = −3.75 after pass 2.
TEST_F(ResultClassifierTest, TwoPassesByHand) {
  struct Case {
    int64_t iterations;
    std::vector<double> theta;
    std::string text;
  };
  // Zero passes are valid too: θ stays at 0, and the header and the completion message are still
  // written.
  const Case cases[] = {
      {0, {0.0, 0.0}, "h(\xCE\xB8,x) = 0.000 + 0.00000(x[1])"},
      {1, {1.5, 2.5}, "h(\xCE\xB8,x) = 1.500 + 2.50000(x[1])"},
      {2, {-2.25, -6.0}, "h(\xCE\xB8,x) = -2.250 + -6.00000(x[1])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iterations);
    messages_.clear();
    ResultClassifier clf = Make({{1.0}, {2.0}}, {1.0, 2.0}, 0.5, 2.0, c.iterations);
    ASSERT_TRUE(clf.Train().has_value());
    EXPECT_EQ(clf.Parameters(), c.theta);
    EXPECT_EQ(clf.TextForm(), c.text);
    EXPECT_EQ(messages_,
              (std::vector<std::string>{Header("Batch Gradient Ascent", 2, 1, "0.5", "2"),
                                        "Training Completed.\n" + c.text + "\n\n"}));
  }
}

TEST_F(ResultClassifierTest, PredictEvaluatesTheHypothesis) {
  ResultClassifier clf = Make({{1.0}, {2.0}}, {1.0, 2.0}, 0.5, 2.0, 2);
  ASSERT_TRUE(clf.Train().has_value());
  const double x[] = {3.0};
  // −2.25 + 3·(−6) = −20.25, with no rounding on the way.
  EXPECT_EQ(clf.Predict(x), -2.25 + 3.0 * -6.0);
  const double wrongLength[] = {3.0, 4.0};
  // θ has two entries, so Predict takes exactly one value; two give NaN.
  EXPECT_TRUE(std::isnan(clf.Predict(wrongLength)));
}

TEST_F(ResultClassifierTest, AllLabelsZeroLeaveThetaAtZero) {
  ResultClassifier clf =
      Make({{0.5, -1.25, 3.0}, {-2.0, 0.75, 1e-3}, {4.0, 4.0, -4.0}}, {0.0, 0.0, 0.0});
  ASSERT_TRUE(clf.Train().has_value());
  // 0.0 == −0.0 is true, so only the bit pattern shows that no negative zero has crept in. One
  // would appear in the text form as "-0.000".
  for (double t : clf.Parameters()) EXPECT_EQ(std::bit_cast<uint64_t>(t), 0u);
  const std::string text = "h(\xCE\xB8,x) = 0.000 + 0.00000(x[1]) + 0.00000(x[2]) + 0.00000(x[3])";
  EXPECT_EQ(clf.TextForm(), text);
  EXPECT_EQ(Report(), Header("Batch Gradient Ascent", 3, 3, "0.0001", "6") +
                          "Training Completed.\n" + text + "\n\n");
}

// One pass with α = 1 and λ = 0 from θ = 0 sets θ(0) = y and θ(j) = x(j−1)·y.
// y = −2^−12 keeps the products exact, so θ gets the chosen values.
TEST_F(ResultClassifierTest, TextFormRoundsEachValueAndKeepsMinusSigns) {
  const double y = -0.000244140625;
  const std::vector<double> wanted = {-0.000004, 3.0 / 64, 1.0 / 64, 2.675, -1234.567891, -5e-6};
  std::vector<double> x;
  // Dividing by −2^−12 is multiplying by −4096, which changes only the sign and the exponent, so
  // multiplying by y again gives back w exactly.
  for (double w : wanted) x.push_back(w / y);
  ResultClassifier clf = Make({x}, {y}, 1.0, 0.0, 1);
  ASSERT_TRUE(clf.Train().has_value());
  ASSERT_EQ(clf.Parameters()[1], wanted[0]);
  // 3/64 = 0.046875 and 1/64 = 0.015625 are exact ties at five decimals and go to the even digit:
  // 0.04688 and 0.01562. A negative value that rounds to zero keeps its sign, so θ(0), which is y
  // itself, shows as -0.000.
  EXPECT_EQ(clf.TextForm(),
            "h(\xCE\xB8,x) = -0.000 + -0.00000(x[1]) + 0.04688(x[2]) + 0.01562(x[3]) + "
            "2.67500(x[4]) + -1234.56789(x[5]) + -0.00001(x[6])");
}

TEST_F(ResultClassifierTest, DivergenceEndsWithTheErrorBlock) {
  struct Case {
    const char* name;
    Rows examples;
    std::vector<double> labels;
    double alpha;
    double lambda;
    std::vector<double> theta;  // what is left after the failure
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the last case pass 1 gives θ = (1e308, 1e308). In pass 2 h would be 2e308, which overflows,
  // so the residual is infinite and θ(0) fails before anything is taken over.
  const Case cases[] = {
      // The built-in settings: Σy overflows in the first pass, at θ(0).
      {"huge labels", {{1.0}, {1.0}}, {1e308, 1e308}, 0.0001, 6, {0.0, 0.0}},
      {"NaN label", {{1.0, 2.0}}, {nan}, 0.0001, 6, {0.0, 0.0, 0.0}},
      // g(0) = 1e200 is finite, g(1) = 1e200·1e200 is not: θ(0) is taken over.
      {"overflow at the second parameter", {{1e200}}, {1e200}, 1.0, 0.0, {1e200, 0.0}},
      // Finite for a pass, then h overflows in the second.
      {"overflow in a later pass", {{1.0}}, {1e308}, 1.0, 0.0, {1e308, 1e308}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    ResultClassifier clf = Make(c.examples, c.labels, c.alpha, c.lambda);
    auto result = clf.Train();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kDiverged);
    // The header and the error block, with no completion message.
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1], DivergenceBlock());
    EXPECT_EQ(clf.Parameters(), c.theta);
  }
}

TEST_F(ResultClassifierTest, WorksWithoutAReportSink) {
  // The data and settings are those of the two passes worked by hand, so dropping the report must
  // leave θ the same.
  ResultClassifier clf =
      ResultClassifier::Create("m", 0.5, 2.0, 2, {{1.0}, {2.0}}, {1.0, 2.0}, ReportSink());
  ASSERT_TRUE(clf.Train().has_value());
  EXPECT_EQ(clf.Parameters(), (std::vector<double>{-2.25, -6.0}));
}

// The textbook form: h evaluated afresh for every parameter, O(N·k²) a pass.
std::vector<double> NaiveTrain(const Rows& x, const std::vector<double>& y, double alpha,
                               double lambda, int iterations) {
  const std::size_t k = x[0].size();
  // Here h is recomputed from θ for every j, so the new values have to wait in next. Written
  // straight into theta, the new θ(0) would already change h for θ(1).
  std::vector<double> theta(k + 1, 0.0), next(k + 1);
  for (int it = 0; it < iterations; ++it) {
    for (std::size_t j = 0; j <= k; ++j) {
      double g = 0;
      for (std::size_t i = 0; i < x.size(); ++i) {
        double h = theta[0];
        for (std::size_t f = 0; f < k; ++f) h += x[i][f] * theta[f + 1];
        // Train adds the bare residual for the bias. Multiplying by 1.0 is exact, so both sums
        // round alike.
        double xij = j == 0 ? 1.0 : x[i][j - 1];
        g += xij * (y[i] - h);
      }
      if (j >= 1) g -= lambda * theta[j];
      next[j] = theta[j] + alpha * g;
    }
    theta = next;
  }
  return theta;
}

TEST_F(ResultClassifierTest, MatchesTheNaiveFormulaBitForBit) {
  // A fixed seed repeats the same engine sequence on every run. Both trainers get the same data,
  // so the comparison does not rest on the particular values drawn.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> feature(-1.0, 1.0);
  std::uniform_real_distribution<double> label(-3.0, 5.0);
  for (int k : {1, 3, 5}) {
    SCOPED_TRACE(k);
    Rows x(41, std::vector<double>(static_cast<std::size_t>(k)));
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      for (double& v : x[i]) v = feature(rng);
      y[i] = label(rng);
    }
    for (double alpha : {0.0001, 0.003}) {
      ResultClassifier clf = Make(x, y, alpha, 6, 800);
      ASSERT_TRUE(clf.Train().has_value());
      std::vector<double> want = NaiveTrain(x, y, alpha, 6, 800);
      ASSERT_EQ(clf.Parameters().size(), want.size());
      for (std::size_t j = 0; j < want.size(); ++j) {
        // The bits are compared because == would take 0.0 for −0.0, and a tolerance would hide a
        // changed order of summation.
        EXPECT_EQ(std::bit_cast<uint64_t>(clf.Parameters()[j]), std::bit_cast<uint64_t>(want[j]))
            << "alpha " << alpha << " theta(" << j << ") " << clf.Parameters()[j] << " vs "
            << want[j];
      }
      // Guards against the two sides agreeing only because nothing was learnt.
      EXPECT_NE(clf.Parameters()[1], 0.0);
    }
  }
}

}  // namespace
}  // namespace classifier

namespace classifier {
namespace {

// With the fixed rate α = 0.0001 and no averaging over the examples, a pass
// multiplies the error along an eigenvector of XᵀX + Λ (X with its column of
// ones) by 1 − α·eigenvalue. The bias direction alone has eigenvalue N, a lone
// feature of norm σ about σ² + λ + 1: training settles only while α·N < 2 and
// α·(σ² + λ) < 2. These cases sit on each side of both bounds.
TEST(ResultClassifierConvergence, BoundsOnDocumentsAndComponentStrength) {
  auto train = [](Rows examples, std::vector<double> labels) {
    auto c = ResultClassifier::Create("Batch Gradient Ascent", 0.0001, 6, 800, std::move(examples),
                                      std::move(labels), nullptr);
    auto trained = c.Train();
    return std::make_pair(trained.has_value(), c.Parameters());
  };
  auto documents = [&](std::size_t n) {
    // The only feature is 0 in every row, so θ(1) stays 0 and the bias alone moves, aiming at the
    // common label 1. Each pass multiplies its distance from 1 by 1 − α·n.
    return train(Rows(n, {0.0}), std::vector<double>(n, 1.0));
  };

  {
    SCOPED_TRACE("19,900 documents: α·N = 1.99, the bias settles on the mean label");
    auto [ok, theta] = documents(19'900);
    ASSERT_TRUE(ok);
    // The factor is 1 − 1.99 = −0.99 a pass, and 0.99^800 is about 0.0003, inside the tolerance.
    EXPECT_NEAR(theta[0], 1.0, 1e-3);
  }
  {
    SCOPED_TRACE("20,100 documents: α·N = 2.01, the bias oscillates ever wider");
    auto [ok, theta] = documents(20'100);
    ASSERT_TRUE(ok);  // 1.01^800 does not overflow: wrong weights, no error
    // The factor is −1.01, and 1.01^800 is about 2,900, well past the bound of 1e3.
    EXPECT_GT(std::abs(theta[0] - 1.0), 1e3);
  }
  {
    SCOPED_TRACE("40,000 documents: α·N = 4, the values overflow");
    auto [ok, theta] = documents(40'000);
    // The factor is −3, and 3^800 is above 1e381 while the largest double is about 1.8e308, so a
    // new θ value stops being finite before the 800 passes are over.
    EXPECT_FALSE(ok);
  }
  {
    SCOPED_TRACE("a component of strength 141: α·(σ² + λ + 1) = 1.989, bounded");
    auto [ok, theta] = train(Rows{{141.0}}, {1.0});
    ASSERT_TRUE(ok);
    // The factor along the strong direction is about −0.989, so the error there, at first about
    // 1/141, changes sign at each pass but shrinks.
    EXPECT_LT(std::abs(theta[1]), 1.0);
  }
  {
    SCOPED_TRACE("a component of strength 142: α·(σ² + λ + 1) = 2.017, growing");
    auto [ok, theta] = train(Rows{{142.0}}, {1.0});
    ASSERT_TRUE(ok);
    // The factor is now about −1.017, and 1.017^800 is over 700,000, so an error that starts near
    // 1/142 ends in the thousands. The values stay finite, which is all that Train checks, so it
    // still returns success.
    EXPECT_GT(std::abs(theta[1]), 100.0);
  }
}

}  // namespace
}  // namespace classifier

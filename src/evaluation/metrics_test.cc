/*
 * Tests the regression and binary figures, the label helpers and the ROC curve. Most tests are
 * tables: a row names a situation, gives the input and states the expected results, with
 * kUndefined where a figure must be missing, and a loop runs the function and compares. One test
 * instead draws random data and checks the area under the curve against a count over pairs.
 * Rejected input is tested apart from undefined figures, because the first gives an error value
 * and the second a successful result with gaps.
 */
#include "evaluation/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace evaluation {
namespace {

using Values = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Marks in the tables a figure that must be absent, which is not the same as one that is 0.
const std::optional<double> kUndefined = std::nullopt;

void ExpectFigure(const std::optional<double>& got, const std::optional<double>& want,
                  const char* what) {
  SCOPED_TRACE(what);
  // A failure here leaves only this helper, so the caller goes on to its other figures. It also
  // keeps the comparison below from reading an empty optional.
  ASSERT_EQ(got.has_value(), want.has_value()) << (got ? *got : 0.0);
  if (want) {
    // The tolerance is there because expected and computed values may round along different paths.
    EXPECT_NEAR(*got, *want, 1e-12);
  }
}

TEST(Regression, Figures) {
  struct Case {
    const char* name;
    Values truth, scores;
    // Counts pairs: the row with infinities has one in the first truth and one in the last score,
    // which makes 2.
    std::size_t nonFinite;
    std::optional<double> rmse, mae, r2;
  };
  // In "worse than the mean" the errors are 2 and −2, so the squares add up to 8; the truths lie 1
  // from their mean, which makes 2, and 1 − 8/2 is −3.
  const std::vector<Case> cases = {
      {"perfect", {1, 2, 3}, {1, 2, 3}, 0, 0.0, 0.0, 1.0},
      {"the truth's mean scores r2 0", {1, 2, 3}, {2, 2, 2}, 0, std::sqrt(2.0 / 3), 2.0 / 3, 0.0},
      {"worse than the mean", {0, 2}, {2, 0}, 0, 2.0, 2.0, -3.0},
      {"mixed errors", {1, 2, 3, 4}, {1.5, 2, 2, 5}, 0, std::sqrt(2.25 / 4), 2.5 / 4, 1 - 2.25 / 5},
      {"every truth equal: r2 undefined", {4, 4}, {3, 6}, 0, std::sqrt(2.5), 1.5, kUndefined},
      {"equal truths whose mean rounds away from them",
       {0.1, 0.1, 0.1},
       {0.1, 0.1, 0.4},
       0,
       std::sqrt(0.03),
       0.1,
       kUndefined},
      {"a single pair", {1}, {0}, 0, 1.0, 1.0, kUndefined},
      {"no pairs", {}, {}, 0, kUndefined, kUndefined, kUndefined},
      {"a NaN score", {1, 2, 3}, {1, kNaN, 3}, 1, kUndefined, kUndefined, kUndefined},
      {"infinite score and truth",
       {kInf, 2, 3},
       {1, 2, -kInf},
       2,
       kUndefined,
       kUndefined,
       kUndefined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Regression(c.truth, c.scores);
    // Rows with a NaN or without pairs must pass this too, as undefined figures still come in a
    // successful result.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->count, c.truth.size());
    EXPECT_EQ(got->nonFinite, c.nonFinite);
    ExpectFigure(got->rmse, c.rmse, "rmse");
    ExpectFigure(got->mae, c.mae, "mae");
    ExpectFigure(got->r2, c.r2, "r2");
  }
}

TEST(Metrics, RejectsMismatchedInput) {
  // Valid binary labels, so that the calls with two fail on the length alone.
  const Values three = {0, 1, 1};
  const Values two = {0.2, 0.7};
  EXPECT_FALSE(Regression(three, two).has_value());
  EXPECT_FALSE(Binary(three, two).has_value());
  EXPECT_FALSE(RocCurve(three, two).has_value());
  // As long as three, so the length check passes and the label check is reached. The 0.5 stands at
  // index 2, counted from 0, and the message must name that index.
  const Values notBinary = {0, 1, 0.5};
  auto binary = Binary(notBinary, three);
  // error() may be read only when there is no value, so this has to stop the test first.
  ASSERT_FALSE(binary.has_value());
  EXPECT_NE(binary.error().find("label 2"), std::string::npos) << binary.error();
  EXPECT_FALSE(RocCurve(notBinary, three).has_value());
}

TEST(Metrics, LabelHelpers) {
  struct Case {
    const char* name;
    Values labels;
    bool allBinary;
    // Given even where allBinary is false, as MajorityClass counts just the ones: labels 0, 1, 2
    // compare 2·1 > 3, which is false, and give 0.
    double majority;
  };
  const std::vector<Case> cases = {
      {"mostly ones", {1, 0, 1}, true, 1},
      {"mostly zeros", {0, 0, 1}, true, 0},
      {"tie goes to 0", {1, 0}, true, 0},
      {"no labels", {}, false, 0},
      {"a label of 2", {0, 1, 2}, false, 0},
      {"a NaN label", {0, kNaN}, false, 0},
      {"negative zero is 0", {-0.0, 1, 1}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AllBinary(c.labels), c.allBinary);
    EXPECT_EQ(MajorityClass(c.labels), c.majority);
  }
}

TEST(Binary, Figures) {
  struct Case {
    const char* name;
    Values truth, scores;
    double threshold;
    // The rows fill it by position, so reordering the members of ConfusionMatrix would change what
    // every row means.
    ConfusionMatrix confusion;  // TP, FP, TN, FN
    std::size_t nonFinite;
    std::optional<double> accuracy, precision, recall, f1, auc;
  };
  // With all four scores tied the curve is a single trapezoid: 2·(0 + 2) over 2·2·2 is 0.5. In the
  // row with infinite scores only the third pair reaches the matrix, as a true positive, and the
  // other two count as non-finite.
  const std::vector<Case> cases = {
      {"mixed",
       {1, 1, 1, 0, 0},
       {0.9, 0.5, 0.2, 0.6, 0.1},
       0.5,
       {2, 1, 1, 1},
       0,
       0.6,
       2.0 / 3,
       2.0 / 3,
       2.0 / 3,
       4.0 / 6},
      {"score equal to the threshold predicts 1",
       {1, 0},
       {0.3, 0.2},
       0.3,
       {1, 0, 1, 0},
       0,
       1.0,
       1.0,
       1.0,
       1.0,
       1.0},
      {"nothing predicted 1: precision undefined",
       {1, 0, 0},
       {0.1, 0.2, 0.3},
       0.5,
       {0, 0, 2, 1},
       0,
       2.0 / 3,
       kUndefined,
       0.0,
       0.0,
       0.0},
      {"no truth 1: recall and auc undefined",
       {0, 0},
       {0.7, 0.1},
       0.5,
       {0, 1, 1, 0},
       0,
       0.5,
       0.0,
       kUndefined,
       0.0,
       kUndefined},
      {"all true negatives: f1 undefined",
       {0, 0},
       {0.1, 0.1},
       0.5,
       {0, 0, 2, 0},
       0,
       1.0,
       kUndefined,
       kUndefined,
       kUndefined,
       kUndefined},
      {"all scores tied: auc one half",
       {1, 0, 1, 0},
       {0.5, 0.5, 0.5, 0.5},
       0.5,
       {2, 2, 0, 0},
       0,
       0.5,
       0.5,
       1.0,
       2.0 / 3,
       0.5},
      {"inverted ranking", {1, 0}, {0.2, 0.8}, 0.5, {0, 1, 0, 1}, 0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {"infinite scores rank but make the figures undefined",
       {1, 0, 1},
       {kInf, -kInf, 0.9},
       0.5,
       {1, 0, 0, 0},
       2,
       kUndefined,
       kUndefined,
       kUndefined,
       kUndefined,
       kUndefined},
      {"a NaN score",
       {1, 0},
       {kNaN, 0.1},
       0.5,
       {0, 0, 1, 0},
       1,
       kUndefined,
       kUndefined,
       kUndefined,
       kUndefined,
       kUndefined},
      {"no pairs",
       {},
       {},
       0.5,
       {0, 0, 0, 0},
       0,
       kUndefined,
       kUndefined,
       kUndefined,
       kUndefined,
       kUndefined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Binary(c.truth, c.scores, c.threshold);
    ASSERT_TRUE(got.has_value()) << got.error();
    // Compared exactly, as the threshold is passed through without arithmetic.
    EXPECT_EQ(got->threshold, c.threshold);
    EXPECT_EQ(got->confusion.truePositives, c.confusion.truePositives);
    EXPECT_EQ(got->confusion.falsePositives, c.confusion.falsePositives);
    EXPECT_EQ(got->confusion.trueNegatives, c.confusion.trueNegatives);
    EXPECT_EQ(got->confusion.falseNegatives, c.confusion.falseNegatives);
    EXPECT_EQ(got->nonFinite, c.nonFinite);
    ExpectFigure(got->accuracy, c.accuracy, "accuracy");
    ExpectFigure(got->precision, c.precision, "precision");
    ExpectFigure(got->recall, c.recall, "recall");
    ExpectFigure(got->f1, c.f1, "f1");
    ExpectFigure(got->auc, c.auc, "auc");
  }
}

// The AUC against its definition, counted over every (positive, negative)
// pair, on scores with many ties; and the ROC curve's trapezoids against it.
TEST(Binary, AucMatchesPairCountingWithTies) {
  // The fixed seed repeats the same data on each run with a given standard library; the
  // distributions may draw differently in another one. The checks do not depend on particular
  // draws.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 9);
  std::bernoulli_distribution coin(0.4);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Values truth, scores;
    for (int i = 0; i < 60; ++i) {
      const bool positive = coin(rng);
      truth.push_back(positive ? 1 : 0);
      // Ten levels and one shift allow 20 different scores at most, so 60 documents must repeat
      // some. The shift lifts the positives, which pulls the expected area away from one half.
      scores.push_back(level(rng) / 10.0 + (positive ? 0.15 : 0));
    }
    // Counts from the definition, without sorting or grouping, so that a mistake in RocSteps would
    // not be repeated here.
    double wins = 0;
    double pairs = 0;
    for (std::size_t p = 0; p < truth.size(); ++p) {
      for (std::size_t n = 0; n < truth.size(); ++n) {
        // Leaves p on documents of truth 1 and n on those of truth 0, so pairs ends as the product
        // of the two class sizes.
        if (truth[p] != 1 || truth[n] != 0) continue;
        pairs += 1;
        wins += scores[p] > scores[n] ? 1 : scores[p] == scores[n] ? 0.5 : 0;
      }
    }
    auto figures = Binary(truth, scores);
    ASSERT_TRUE(figures.has_value());
    // Needs both classes in the round, which 60 draws at 0.4 all but guarantee.
    ASSERT_TRUE(figures->auc.has_value());
    EXPECT_NEAR(*figures->auc, wins / pairs, 1e-12);

    auto curve = RocCurve(truth, scores);
    ASSERT_TRUE(curve.has_value());
    double area = 0;
    for (std::size_t i = 1; i < curve->size(); ++i) {
      const RocPoint& a = (*curve)[i - 1];
      const RocPoint& b = (*curve)[i];
      // Strict, because equal scores must have been merged into one point; the first threshold,
      // +infinity, lies above every score.
      EXPECT_GT(a.threshold, b.threshold);
      // Works in rates and halves each trapezoid, where Binary adds up counts and divides once.
      // The results can differ by rounding, hence the tolerance below.
      area += (b.falsePositiveRate - a.falsePositiveRate) *
              (a.truePositiveRate + b.truePositiveRate) / 2;
    }
    EXPECT_NEAR(area, wins / pairs, 1e-12);
  }
}

TEST(RocCurve, PointsPerDistinctScore) {
  struct Point {
    double threshold, fpr, tpr;
  };
  struct Case {
    const char* name;
    Values truth, scores;
    std::vector<Point> want;
  };
  // In the first row the score 0.4 belongs to one document of each truth, so a single point moves
  // both rates by one half, from (0, 0.5) to (0.5, 1).
  const std::vector<Case> cases = {
      {"ties make one point",
       {1, 0, 1, 0},
       {0.9, 0.4, 0.4, 0.1},
       {{kInf, 0, 0}, {0.9, 0, 0.5}, {0.4, 0.5, 1}, {0.1, 1, 1}}},
      {"perfect separation", {0, 1}, {-1, 3}, {{kInf, 0, 0}, {3, 0, 1}, {-1, 1, 1}}},
      {"one class missing", {1, 1}, {0.2, 0.3}, {}},
      {"a NaN score", {1, 0}, {kNaN, 0.3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = RocCurve(c.truth, c.scores);
    ASSERT_TRUE(got.has_value()) << got.error();
    // Stops before the loop could index past the end of the result. For an undefined curve want is
    // empty, and this line is the whole check.
    ASSERT_EQ(got->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE(i);
      // Exact comparison works here: thresholds are copied scores, and the rates in the table are
      // 0, 0.5 or 1, which a double holds without rounding.
      EXPECT_EQ((*got)[i].threshold, c.want[i].threshold);
      EXPECT_EQ((*got)[i].falsePositiveRate, c.want[i].fpr);
      EXPECT_EQ((*got)[i].truePositiveRate, c.want[i].tpr);
    }
  }
}

}  // namespace
}  // namespace evaluation

#include "termmodel/model/solver_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace termmodel {
namespace {

// Texts whose pairs mostly occur once, so that merging has work to do, and
// whose words occur in many texts or few, so that renumbering does.
const std::vector<std::string> kTexts = {
    "red car fast road", "blue car slow road", "red sky night", "green car",
    "red car red sky",   "old blue boat",      "car",           "quiet night road sky",
};

termfeatures::FittedFeatures Features() {
  auto features = termfeatures::FitFeatures(kTexts, {.ngrams = 2, .pairMinDf = 1});
  EXPECT_TRUE(features) << features.error();
  return std::move(*features);
}

// x_r · w for every row, by the row's entries.
std::vector<double> Scores(const termfeatures::CsrMatrix& x, const std::vector<double>& w) {
  std::vector<double> out;
  for (int64_t r = 0; r < x.rows; ++r) {
    double s = 0;
    for (int64_t e = x.rowStart[r]; e < x.rowStart[r + 1]; ++e) s += x.value[e] * w[x.col[e]];
    out.push_back(s);
  }
  return out;
}

void ExpectSameMatrix(const termfeatures::CsrMatrix& a, const termfeatures::CsrMatrix& b) {
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.cols, b.cols);
  EXPECT_TRUE(
      std::equal(a.rowStart.begin(), a.rowStart.end(), b.rowStart.begin(), b.rowStart.end()));
  EXPECT_TRUE(std::equal(a.col.begin(), a.col.end(), b.col.begin(), b.col.end()));
  EXPECT_TRUE(std::equal(a.value.begin(), a.value.end(), b.value.begin(), b.value.end()));
}

// Reshaped, the matrix is smaller and its most held columns come first; the
// solver's weights, given back one per term, score every row as they did in
// the solver's matrix, which is then the features' own to the bit; the
// vocabulary taken back transforms every text into its row again.
TEST(SolverLayout, RestoreGivesTheTermsTheSolversScoresAndTheMatrixBack) {
  const termfeatures::FittedFeatures reference = Features();
  SolverLayout layout(Features(), true);
  ASSERT_TRUE(layout.reshaped());
  const termfeatures::CsrMatrix& x = layout.matrix();
  EXPECT_LT(x.cols, reference.matrix.cols);
  std::vector<int64_t> held(static_cast<std::size_t>(x.cols), 0);
  for (const uint32_t c : x.col) ++held[c];
  EXPECT_TRUE(std::is_sorted(held.rbegin(), held.rend()));

  std::vector<double> w;
  for (int64_t j = 0; j < x.cols; ++j) w.push_back(std::sin(1.0 + static_cast<double>(j)));
  const std::vector<double> solverScores = Scores(x, w);
  const std::vector<double> termWeights = layout.Restore(w);
  ASSERT_EQ(termWeights.size(), static_cast<std::size_t>(reference.matrix.cols));
  ExpectSameMatrix(layout.matrix(), reference.matrix);
  const std::vector<double> termScores = Scores(reference.matrix, termWeights);
  for (std::size_t r = 0; r < termScores.size(); ++r) {
    EXPECT_NEAR(termScores[r], solverScores[r], 1e-12) << r;
  }

  const termfeatures::Vocabulary vocabulary = layout.TakeVocabulary();
  termfeatures::Row row;
  for (std::size_t r = 0; r < kTexts.size(); ++r) {
    vocabulary.Transform(kTexts[r], row);
    const auto begin = static_cast<std::size_t>(reference.matrix.rowStart[r]);
    const auto end = static_cast<std::size_t>(reference.matrix.rowStart[r + 1]);
    EXPECT_TRUE(std::equal(row.col.begin(), row.col.end(), reference.matrix.col.begin() + begin,
                           reference.matrix.col.begin() + end))
        << r;
  }
}

// Not reshaped (components, or labels all equal), the matrix and the weights
// stay as they are; only the pair table goes and comes back.
TEST(SolverLayout, WithoutReshapingOnlyThePairTableGoes) {
  const termfeatures::FittedFeatures reference = Features();
  SolverLayout layout(Features(), false);
  EXPECT_FALSE(layout.reshaped());
  ExpectSameMatrix(layout.matrix(), reference.matrix);
  const std::vector<double> w(static_cast<std::size_t>(reference.matrix.cols), 0.5);
  EXPECT_EQ(layout.Restore(w), w);
  termfeatures::Row row;
  layout.vocabulary().Transform("red car", row);
  EXPECT_EQ(row.col.size(), 2u);  // red, car: no pair while the table is dropped
  const termfeatures::Vocabulary vocabulary = layout.TakeVocabulary();
  vocabulary.Transform("red car", row);
  EXPECT_EQ(row.col.size(), 3u);  // red, car, "red car"
}

}  // namespace
}  // namespace termmodel

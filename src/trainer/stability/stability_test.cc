/*
 * Checks the singular triplets of a sparse matrix and the stability verdict built on them. The
 * triplets are compared with a dense SVD and with shapes small enough to work by hand. The verdict
 * is compared with hand-worked eigenvalues, with a densely built matrix at the edges of each
 * verdict, and with a real training run. Where documents appear, each is one matrix column, and
 * training settles while the learning rate times the largest eigenvalue stays below 2.
 */
#include "trainer/stability/stability.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "trainer/classifier/result_classifier.h"
#include "trainer/lsi/tfidf_weighting.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace stability {
namespace {

using matrix::SparseMatrix;

// A rows x cols matrix with about `density` of its entries set to values in
// (0, 1], as TF-IDF entries are positive.
SparseMatrix RandomSparse(int64_t rows, int64_t cols, double density, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  matrix::SparseMatrixBuilder builder;
  for (int64_t c = 0; c < cols; ++c) {
    for (int64_t r = 0; r < rows; ++r) {
      // The distribution yields [0, 1), so 1.0 minus a draw is never zero and no explicit zero is
      // stored. The second draw happens only for a kept entry, so changing the density shifts the
      // values that follow even with the same seed.
      if (value(rng) < density) builder.Add(r, 1.0 - value(rng));
    }
    builder.EndColumn();
  }
  auto m = std::move(builder).Finish(rows);
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

Eigen::MatrixXd Dense(const SparseMatrix& x) {
  Eigen::MatrixXd d = Eigen::MatrixXd::Zero(x.rows(), x.cols());
  for (int64_t c = 0; c < x.cols(); ++c) {
    // Column c owns positions colStart[c] up to, not including, colStart[c + 1], so an empty
    // column runs the loop zero times.
    for (int64_t e = x.colStart()[c]; e < x.colStart()[c + 1]; ++e) {
      d(x.rowIndex()[e], c) = x.values()[e];
    }
  }
  return d;
}

// Both solver paths (dense Gram and Lanczos), on both sides (XᵀX and XXᵀ),
// against a dense SVD of the same matrix.
TEST(TopSingularTriplets, MatchesDenseSvd) {
  struct Case {
    const char* name;
    int64_t rows, cols;
    double density;
    int k;
  };
  // No assertion tells which solver path ran, so the sizes must stay on the intended side of the
  // solver's switch: smaller sides of 40 and 60 are meant for the dense path, 240 to 260 for
  // Lanczos.
  const std::vector<Case> cases = {
      {"small square", 40, 40, 0.2, 5},       {"tall, dense path", 500, 60, 0.05, 5},
      {"wide, dense path", 60, 500, 0.05, 5}, {"tall, Lanczos", 900, 260, 0.03, 5},
      {"wide, Lanczos", 250, 1200, 0.02, 5},  {"wide, Lanczos, one value", 240, 600, 0.05, 1},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SparseMatrix x = RandomSparse(c.rows, c.cols, c.density, seed++);
    auto got = TopSingularTriplets(x, c.k);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), static_cast<std::size_t>(c.k));

    Eigen::BDCSVD<Eigen::MatrixXd> svd(Dense(x), Eigen::ComputeThinV);
    // Eigen sorts singular values in decreasing order, so comparing by index also requires the
    // solver to return the largest first.
    for (int j = 0; j < c.k; ++j) {
      SCOPED_TRACE(j);
      const double sigma = svd.singularValues()(j);
      // A singular vector is fixed only up to its sign (v and -v are equally right), so the sums
      // are compared by absolute value.
      const double sum = std::abs(svd.matrixV().col(j).sum());
      EXPECT_NEAR((*got)[j].value, sigma, 1e-9 * sigma);
      // The sum can be close to zero, where a relative tolerance would demand too much; the floor
      // of 1.0 makes it absolute there.
      EXPECT_NEAR((*got)[j].vectorSum, sum, 1e-9 * std::max(sum, 1.0));
    }
  }
}

TEST(TopSingularTriplets, SmallAndDegenerateShapes) {
  // 3 x 2 with orthogonal columns (3, 0, 4) and (2.4, 0, -1.8): σ = (5, 3)
  // with v = e1, e2.
  matrix::SparseMatrixBuilder b;
  b.Add(0, 3);
  b.Add(2, 4);
  b.EndColumn();
  b.Add(0, 2.4);
  b.Add(2, -1.8);
  b.EndColumn();
  const SparseMatrix tall = *std::move(b).Finish(3);
  struct Case {
    const char* name;
    SparseMatrix x;
    int k;
    std::vector<SingularTriplet> want;
  };
  // The number of triplets wanted is the smallest of k, rows and columns, not the rank: 5 asked of
  // a 3 x 2 matrix gives 2, and the zero matrix still gives 2, each with value and sum 0. In the
  // last case the column starts put 3 in column 0 and 4 in column 2, so σ = √(9 + 16) = 5, v =
  // (0.6, 0, 0.8, 0) and the sum is 1.4.
  const std::vector<Case> cases = {
      {"k above the smaller side", tall, 5, {{5, 1}, {3, 1}}},
      {"k of zero", tall, 0, {}},
      {"zero matrix",
       *SparseMatrix::FromCompressedColumns(4, 3, {0, 0, 0, 0}, {}, {}),
       2,
       {{0, 0}, {0, 0}}},
      {"no rows", *SparseMatrix::FromCompressedColumns(0, 3, {0, 0, 0, 0}, {}, {}), 5, {}},
      {"no columns", *SparseMatrix::FromCompressedColumns(3, 0, {0}, {}, {}), 5, {}},
      {"empty columns beside a wide matrix's rank one",
       *SparseMatrix::FromCompressedColumns(1, 4, {0, 1, 1, 2, 2}, {0, 0}, {3, 4}),
       5,
       {{5, 1.4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = TopSingularTriplets(c.x, c.k);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), c.want.size());
    for (std::size_t j = 0; j < c.want.size(); ++j) {
      SCOPED_TRACE(j);
      EXPECT_NEAR((*got)[j].value, c.want[j].value, 1e-12);
      EXPECT_NEAR((*got)[j].vectorSum, c.want[j].vectorSum, 1e-12);
    }
  }
  // A negative k is an error, whereas k = 0 above is a valid request for nothing.
  EXPECT_FALSE(TopSingularTriplets(tall, -1).has_value());
}

TEST(AssessTraining, VerdictsOnBothSidesOfTheBound) {
  // With this rate the bound α·λ_max = 2 lies at λ_max = 20,000, which 20,000 documents reach
  // through the bias, or a singular value near 141.4 through its component (141.4² + 6 ≈ 20,000).
  constexpr double kAlpha = 0.0001;
  constexpr double kLambda = 6;
  struct Case {
    const char* name;
    int64_t documents;
    std::vector<SingularTriplet> triplets;
    Verdict verdict;
    // 0 stands for the bias, j for the j-th component counted from 1.
    int dominant;
    double stepTimesLargest;  // α·λ_max, to 1e-9
  };
  // With vectorSum 0 the matrix is diagonal: λ_max = max(N, σ_1² + λ).
  const std::vector<Case> cases = {
      {"small corpus", 100, {{10, 0}, {5, 0}}, Verdict::kWillSettle, 1, 0.0106},
      {"below the document bound", 19000, {{10, 0}}, Verdict::kWillSettle, 0, 1.9},
      {"just under the document bound", 19900, {{10, 0}}, Verdict::kTooCloseToTell, 0, 1.99},
      {"just over the document bound", 20150, {}, Verdict::kTooCloseToTell, 0, 2.015},
      {"past the document bound", 20300, {{10, 0}}, Verdict::kWillDiverge, 0, 2.03},
      {"a strong component", 1000, {{150, 0}, {20, 0}}, Verdict::kWillDiverge, 1, 2.2506},
      {"two strong components, each under the bound",
       1000,
       {{140, 0}, {139, 0}},
       Verdict::kWillSettle,
       1,
       1.9606},
      // Each simple bound holds (α·N = 1.5, α·(σ² + λ) = 1.4406) but the bias
      // and a component with a flat vector (sum √N) couple past it:
      // λ_max = 14703 + √(297² + 14696.9²).
      {"coupling",
       15000,
       {{120, std::sqrt(15000.0)}},
       Verdict::kWillDiverge,
       0,
       kAlpha * (14703 + std::hypot(297.0, 120 * std::sqrt(15000.0)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Assessment a = AssessTraining(c.documents, c.triplets, kAlpha, kLambda);
    // The table fits a kVerdictMargin from 0.0075 to just under 0.015: 2.015 must still fall
    // inside the undecided band 2 · (1 ± margin), and 2.03 outside it.
    EXPECT_EQ(a.verdict, c.verdict);
    // In the coupling case both directions share the top eigenvector, and the bias has the larger
    // part because its diagonal entry, 15,000, exceeds the component's 120² + 6 = 14,406.
    EXPECT_EQ(a.dominantDirection, c.dominant);
    EXPECT_NEAR(a.stepTimesLargest, c.stepTimesLargest, 1e-9);
    EXPECT_NEAR(a.largestEigenvalue, c.stepTimesLargest / kAlpha, 1e-5);
    // A pass scales the error along the top direction by 1 - α·λ_max: a step of 1.9606 shrinks it
    // to 0.9606 of its size, while 2.2506 makes it 1.2506 times as large.
    EXPECT_NEAR(a.growthPerPass, std::abs(1 - c.stepTimesLargest), 1e-9);
    EXPECT_NEAR(a.biasTerm, kAlpha * static_cast<double>(c.documents), 1e-12);
    // The component term uses the first triplet alone and ignores coupling. With no triplets it is
    // 0, not α·λ.
    const double sigma = c.triplets.empty() ? 0 : c.triplets[0].value;
    const double componentTerm = c.triplets.empty() ? 0 : kAlpha * (sigma * sigma + kLambda);
    EXPECT_NEAR(a.componentTerm, componentTerm, 1e-12);
  }
}

// The whole estimate on small matrices of every shape and both solver paths,
// against H = AᵀA + Λ formed densely from its definition (A = [1 | V_k Σ_k]
// from a dense SVD of the same matrix), at learning rates a hair on either
// side of each verdict's edge: an eigenvalue off by a part in 10⁹ moves one.
TEST(AssessTfidfMatrix, VerdictsAtTheEdgesMatchADenseReference) {
  constexpr double kLambda = 6;
  constexpr int kComponents = 5;
  struct Case {
    const char* name;
    int64_t rows, cols;
    double density;
  };
  const std::vector<Case> cases = {
      {"square, dense path", 30, 30, 0.2},
      {"tall, dense path", 60, 25, 0.15},
      {"wide, dense path", 25, 60, 0.15},
      {"square, Lanczos", 210, 210, 0.04},
      {"wide, Lanczos", 205, 320, 0.03},
      {"tall, Lanczos", 320, 205, 0.03},
      {"square, fewer values than asked", 4, 4, 0.7},
  };
  unsigned seed = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SparseMatrix x = RandomSparse(c.rows, c.cols, c.density, seed++);
    Eigen::BDCSVD<Eigen::MatrixXd> svd(Dense(x), Eigen::ComputeThinV);
    // A matrix has no more singular values than its smaller side: the 4 x 4 case gets 4 although 5
    // are asked for.
    const auto k = std::min<Eigen::Index>(kComponents, std::min(c.rows, c.cols));
    Eigen::MatrixXd a(c.cols, k + 1);
    a.col(0).setOnes();
    a.rightCols(k) = svd.matrixV().leftCols(k) * svd.singularValues().head(k).asDiagonal();
    Eigen::MatrixXd h = a.transpose() * a;
    // λ goes on the k component entries and skips entry 0, so the bias is not regularised.
    h.diagonal().tail(k).array() += kLambda;
    // Eigen returns these eigenvalues in increasing order, so index k is the largest of the k + 1.
    const double largest = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(h).eigenvalues()(k);

    const double low = 2 * (1 - kVerdictMargin) / largest;
    const double high = 2 * (1 + kVerdictMargin) / largest;
    const struct {
      double alpha;
      Verdict verdict;
    } edges[] = {{low * (1 - 1e-9), Verdict::kWillSettle},
                 {low * (1 + 1e-9), Verdict::kTooCloseToTell},
                 {high * (1 - 1e-9), Verdict::kTooCloseToTell},
                 {high * (1 + 1e-9), Verdict::kWillDiverge}};
    for (const auto& e : edges) {
      auto assessed = AssessTfidfMatrix(x, kComponents, e.alpha, kLambda);
      ASSERT_TRUE(assessed.has_value()) << assessed.error();
      // A hundred times finer than the 1e-9 by which α is moved off each edge, so an eigenvalue
      // that passes here is close enough for the verdict check below.
      EXPECT_NEAR(assessed->largestEigenvalue, largest, 1e-11 * largest);
      EXPECT_EQ(assessed->verdict, e.verdict) << assessed->stepTimesLargest;
    }
  }
}

// The estimate against the trainer itself: features from the command's own
// pipeline, 800 passes of the real classifier with the command's settings.
TEST(AssessTfidfMatrix, AgreesWithTheTrainer) {
  constexpr double kAlpha = 0.0001;
  constexpr double kLambda = 6;
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    Verdict verdict;
    int dominant;
  };
  const std::vector<std::string> plain = {
      "apples and pears grow in the orchard",   "the river floods the valley in spring",
      "engines need oil and fuel to run",       "violins and cellos play in the orchestra",
      "pears ripen late in the orchard",        "the valley river freezes in winter",
      "fuel prices move engines and markets",   "the orchestra tunes violins before playing",
      "apples fall when the orchard is shaken", "spring rain fills the river"};
  // The added word occurs in a single document, so repeating it raises one matrix entry, and with
  // it the largest singular value, while the document count stays at 10.
  auto withRareWord = [&](int repeats) {
    std::vector<std::string> texts = plain;
    for (int i = 0; i < repeats; ++i) texts[3] += " zebra";
    return texts;
  };
  std::vector<std::string> many;
  const char* kinds[] = {"apple pie", "pear", "plum tart"};
  // α·N = 0.0001 · 21,000 = 2.1, so the bias alone passes the bound, whatever the few distinct
  // words add.
  for (int i = 0; i < 21000; ++i) many.push_back(kinds[i % 3]);
  // A dominant of -1 leaves the direction unchecked. No case expects kTooCloseToTell, as the last
  // check below can only tell settled from not settled.
  const std::vector<Case> cases = {
      {"short texts", plain, Verdict::kWillSettle, -1},
      {"a rare word repeated 30 times", withRareWord(30), Verdict::kWillSettle, -1},
      {"a rare word repeated 150 times", withRareWord(150), Verdict::kWillDiverge, 1},
      {"21,000 documents", many, Verdict::kWillDiverge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is copied out before the pipeline is fitted further down. The weighted matrix is
    // rebuilt from that copy because the assessment takes TF-IDF weights, not the LSI features.
    lsi::LsiPipeline pipeline = pdfcmp::MakeLsiPipeline(std::make_shared<lsi::TfidfWeighting>());
    lsi::TermCounter counter = pipeline.counter();  // unfitted, same tokeniser
    const SparseMatrix x = lsi::TfidfWeighting().FitTransform(counter.FitTransform(c.texts));
    auto assessed = AssessTfidfMatrix(x, pdfcmp::kLsiComponents, kAlpha, kLambda);
    ASSERT_TRUE(assessed.has_value()) << assessed.error();
    EXPECT_EQ(assessed->verdict, c.verdict) << assessed->stepTimesLargest;
    if (c.dominant >= 0) {
      EXPECT_EQ(assessed->dominantDirection, c.dominant);
    }

    auto features = pipeline.FitTransform(c.texts);
    ASSERT_TRUE(features.has_value()) << features.error().text;
    // The features hold one document per column and the classifier takes one per row, so the loop
    // transposes them.
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(features->cols()));
    std::vector<double> labels;
    for (int64_t d = 0; d < features->cols(); ++d) {
      for (int64_t i = 0; i < features->rows(); ++i) rows[d].push_back(features->At(i, d));
      labels.push_back(d % 2 == 0 ? 1 : 0);
    }
    auto clf = classifier::ResultClassifier::Create("t", kAlpha, kLambda, 800, std::move(rows),
                                                    std::move(labels), {});
    // Settled: trained without overflow to weights of a sane size (just past
    // the bound the passes end without overflow but with huge weights).
    const bool trained = clf.Train().has_value();
    double largest = 0;
    // std::max(largest, NaN) keeps `largest`, so a NaN weight does not show here and has to be
    // caught by `trained`.
    for (double theta : clf.Parameters()) largest = std::max(largest, std::abs(theta));
    EXPECT_EQ(trained && largest < 1e6, c.verdict == Verdict::kWillSettle) << largest;
  }
}

}  // namespace
}  // namespace stability

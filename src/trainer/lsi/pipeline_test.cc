#include "trainer/lsi/pipeline.h"

#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "linalg/svd/svd.h"
#include "trainer/lsi/svd_reducer.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/lsi/tfidf_weighting.h"

namespace lsi {
namespace {

TermCounter Counter() { return TermCounter(WordTokeniser::Build({"the", "a"})); }

TEST(TermCounter, VocabularyInOrderOfFirstSightAndCounts) {
  TermCounter counter = Counter();
  const std::vector<std::string> texts = {"Cat dog cat", "", "the dog FISH", "123 !!"};
  matrix::SparseMatrix counts = counter.FitTransform(texts);
  ASSERT_EQ(counts.rows(), 3);
  ASSERT_EQ(counts.cols(), 4);  // texts without a counted word keep their column
  EXPECT_EQ(counter.IndexOf("cat"), 0);
  EXPECT_EQ(counter.IndexOf("dog"), 1);
  EXPECT_EQ(counter.IndexOf("fish"), 2);
  EXPECT_EQ(counter.IndexOf("the"), -1);
  EXPECT_EQ(counts.At(0, 0), 2.0);  // a repeated word raises the count...
  EXPECT_EQ(counts.At(1, 0), 1.0);
  EXPECT_EQ(counts.At(1, 2), 1.0);
  EXPECT_EQ(counts.At(2, 2), 1.0);
  EXPECT_EQ(counts.RowNonZeroCounts(), (std::vector<int64_t>{1, 2, 1}));  // ...not the df

  // Fitting again starts from an empty vocabulary.
  matrix::SparseMatrix again = counter.FitTransform(std::vector<std::string>{"fish"});
  EXPECT_EQ(again.rows(), 1);
  EXPECT_EQ(counter.IndexOf("fish"), 0);
  EXPECT_EQ(counter.IndexOf("cat"), -1);
}

TEST(TfidfWeighting, WeightsAndWeightedCounts) {
  TermCounter counter = Counter();
  TfidfWeighting weighting;
  EXPECT_EQ(weighting.IdfWeights().size(), 0);
  matrix::SparseMatrix weighted = weighting.FitTransform(
      counter.FitTransform(std::vector<std::string>{"cat dog", "dog fish fish"}));
  const std::vector<double> want = {std::log(3.0 / 2.0), 0.0, std::log(3.0 / 2.0)};
  EXPECT_EQ(weighting.IdfWeights().values(), want);
  EXPECT_EQ(weighted.At(0, 0), want[0]);
  EXPECT_EQ(weighted.At(1, 0), 0.0);  // a word in every text weighs nothing
  EXPECT_EQ(weighted.At(2, 1), 2.0 * want[2]);
}

// On these small matrices every method of the reducer ends in a dgesvd call:
// its LSI matrix must be, bit for bit, Σₖ Vₖᵀ of a plain dgesvd('S', 'S')
// call on the same dense matrix. Only the plain method keeps the components.
TEST(SvdReducer, MatchesPlainDgesvdAndKeepsAtMostKComponents) {
  const struct {
    const char* name;
    std::vector<std::string> texts;
    int64_t wantK;
  } cases[] = {
      {"more terms than texts", {"cat dog", "dog fish", "emu gnu cat", "owl"}, 4},
      {"k capped at 5", {"a1 b c", "b d e", "f g c", "h i j k", "l m", "n o", "p q r", "c d"}, 5},
      {"fewer terms than texts", {"x y", "y", "x", "x x", "y x", "y y y"}, 2},
      {"one text", {"solo words here"}, 1},
      {"one term", {"zed", "zed zed", "other"}, 2},
  };
  for (const auto& c : cases) {
    for (svd::SvdMethod method : {svd::SvdMethod::kAuto, svd::SvdMethod::kPlain}) {
      SCOPED_TRACE(std::string(c.name) +
                   (method == svd::SvdMethod::kPlain ? ", plain" : ", default"));
      auto weighting = std::make_shared<TfidfWeighting>();
      LsiPipeline pipeline(Counter(), weighting, SvdReducer(5, method));
      matrix::SparseMatrix kept;
      auto lsi = pipeline.FitTransform(c.texts, &kept);
      ASSERT_TRUE(lsi) << lsi.error().text;
      EXPECT_EQ(lsi->rows(), c.wantK);
      EXPECT_EQ(lsi->cols(), static_cast<int64_t>(c.texts.size()));

      // The same weighted matrix, factorised directly.
      TermCounter counter = Counter();
      TfidfWeighting direct;
      matrix::DenseMatrix x = svd::DenseCopy(direct.FitTransform(counter.FitTransform(c.texts)));
      const matrix::DenseMatrix weightedCopy = x;
      const lapack_int m = static_cast<lapack_int>(x.rows()), n = static_cast<lapack_int>(x.cols());
      const lapack_int r = std::min(m, n);
      std::vector<double> s(r), u(static_cast<std::size_t>(m) * r),
          vt(static_cast<std::size_t>(r) * n), superb(r);
      ASSERT_EQ(LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'S', 'S', m, n, x.data(), m, s.data(), u.data(), m,
                               vt.data(), r, superb.data()),
                0);
      for (int64_t i = 0; i < lsi->rows(); ++i) {
        for (int64_t d = 0; d < lsi->cols(); ++d) {
          EXPECT_EQ(lsi->At(i, d), s[i] * vt[i + d * r]) << "entry " << i << "," << d;
        }
      }
      // The singular values kept, and the weighted matrix handed back, are the
      // ones factorised.
      ASSERT_EQ(pipeline.reducer().SingularValues().size(), static_cast<std::size_t>(c.wantK));
      for (int64_t i = 0; i < c.wantK; ++i) EXPECT_EQ(pipeline.reducer().SingularValues()[i], s[i]);
      EXPECT_EQ(svd::DenseCopy(kept).values(), weightedCopy.values());
      const auto& comps = pipeline.reducer().Components();
      if (method != svd::SvdMethod::kPlain) {
        EXPECT_EQ(comps.values().size(), 0u);
        continue;
      }
      // The components are the first k columns of U.
      ASSERT_EQ(comps.rows(), m);
      ASSERT_EQ(comps.cols(), c.wantK);
      for (int64_t i = 0; i < comps.rows() * comps.cols(); ++i) EXPECT_EQ(comps.values()[i], u[i]);
    }
  }
}

TEST(LsiPipeline, SharesTheWeightingStepAndReportsNothingToFactorise) {
  auto weighting = std::make_shared<TfidfWeighting>();
  LsiPipeline pipeline(Counter(), weighting, SvdReducer(5));
  auto lsi = pipeline.FitTransform(std::vector<std::string>{"cat dog", "dog fish", ""});
  ASSERT_TRUE(lsi) << lsi.error().text;
  EXPECT_EQ(weighting->IdfWeights().size(), 3);
  for (int64_t i = 0; i < lsi->rows(); ++i) EXPECT_NEAR(lsi->At(i, 2), 0.0, 1e-15);  // empty text

  auto none = pipeline.FitTransform(std::vector<std::string>{"the", "123"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, PipelineError::Kind::kNothingToFactorise);
  EXPECT_EQ(none.error().text, "Failed SVD Factorisation of working matrix");
  EXPECT_TRUE(pipeline.reducer().SingularValues().empty());
  EXPECT_EQ(pipeline.counter().VocabularySize(), 0);
}

}  // namespace
}  // namespace lsi

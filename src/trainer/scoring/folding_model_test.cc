#include "trainer/scoring/folding_model.h"

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "linalg/svd/svd.h"
#include "trainer/scoring/rebuild.h"
#include "trainer/training/stages.h"

namespace scoring {
namespace {

training::Features ExampleFeatures() {
  auto docs = training::ReadTrainingDocuments(std::string(TRC_SOURCE_DIR) +
                                              "/examples/data/pair_output_1.csv");
  EXPECT_TRUE(docs);
  auto features =
      training::ComputeFeatures(std::move(docs->texts), "examples", pdfcmp::kLsiComponents,
                                /*keepWeighted=*/true);
  EXPECT_TRUE(features);
  return std::move(*features);
}

std::vector<std::string> ExampleTexts() {
  auto docs = training::ReadTrainingDocuments(std::string(TRC_SOURCE_DIR) +
                                              "/examples/data/pair_output_1.csv");
  return std::move(docs->texts);
}

// Folding the training documents in gives their training features back; the
// basis agrees with the left singular vectors of a plain dgesvd of the same
// weighted matrix; scores follow θ.
TEST(FoldingModel, AgreesWithTheTrainingFeaturesAndAnIndependentFactorisation) {
  const training::Features features = ExampleFeatures();
  const std::vector<std::string> texts = ExampleTexts();
  const int64_t k = features.lsi.rows();
  ASSERT_EQ(k, 5);
  std::vector<double> theta = {0.25, 1, -2, 3, -4, 5};
  auto model = FoldingModel::FromTraining(features, theta);
  ASSERT_TRUE(model) << model.error();
  const double sigma0 = features.pipeline.reducer().SingularValues()[0];

  // The reference: U from dgesvd('S', 'S') of the dense weighted matrix.
  matrix::DenseMatrix x = svd::DenseCopy(features.weighted);
  const lapack_int m = static_cast<lapack_int>(x.rows()), n = static_cast<lapack_int>(x.cols());
  const lapack_int r = std::min(m, n);
  std::vector<double> s(r), u(static_cast<std::size_t>(m) * r), vt(static_cast<std::size_t>(r) * n),
      superb(r);
  matrix::DenseMatrix copy = x;
  ASSERT_EQ(LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'S', 'S', m, n, copy.data(), m, s.data(), u.data(), m,
                           vt.data(), r, superb.data()),
            0);

  for (std::size_t d = 0; d < texts.size(); ++d) {
    SCOPED_TRACE("document " + std::to_string(d));
    auto f = model->Fold(texts[d]);
    ASSERT_EQ(f.size(), static_cast<std::size_t>(k));
    double score = theta[0];
    for (int64_t i = 0; i < k; ++i) {
      // f(i) = U(:, i)ᵀ x_d, from the reference factorisation.
      double want = 0;
      for (lapack_int t = 0; t < m; ++t)
        want += u[static_cast<std::size_t>(t + i * m)] * x.At(t, static_cast<int64_t>(d));
      EXPECT_NEAR(f[static_cast<std::size_t>(i)], want, 1e-9 * sigma0) << "component " << i;
      EXPECT_NEAR(f[static_cast<std::size_t>(i)], features.lsi.At(i, static_cast<int64_t>(d)),
                  1e-9 * sigma0);
      score += f[static_cast<std::size_t>(i)] * theta[static_cast<std::size_t>(i) + 1];
    }
    EXPECT_EQ(model->Score(f), score);
  }

  // Words the training texts never had change nothing; an empty document
  // has no features and scores θ(0).
  const std::vector<double> plain(model->Fold(texts[7]).begin(), model->Fold(texts[7]).end());
  auto padded = model->Fold("zzyzxq " + texts[7] + " qwxyzzy Überunbekannt");
  EXPECT_EQ(std::vector<double>(padded.begin(), padded.end()), plain);
  auto none = model->Fold("");
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](double v) { return v == 0; }));
  EXPECT_EQ(model->Score(none), 0.25);
}

// Three texts whose weighted matrix has rank 2 (zebra, in every text, weighs
// 0): the third component's singular value is 0, and it folds every text to
// 0, never to NaN.
TEST(FoldingModel, ComponentsBeyondTheRankFoldToZero) {
  const std::vector<std::string> texts = {"zebra cat", "zebra dog", "zebra"};
  auto features = training::ComputeFeatures(texts, "texts", 5, /*keepWeighted=*/true);
  ASSERT_TRUE(features) << features.error().text;
  const int64_t k = features->lsi.rows();
  const std::vector<double>& sigma = features->pipeline.reducer().SingularValues();
  ASSERT_EQ(k, 3);
  ASSERT_EQ(sigma[2], 0);
  auto model = FoldingModel::FromTraining(*features, std::vector<double>(k + 1, 1.0));
  ASSERT_TRUE(model) << model.error();
  EXPECT_TRUE(std::all_of(model->basis().begin(), model->basis().end(),
                          [](double u) { return std::isfinite(u); }));
  for (const char* text : {"zebra cat", "dog", "dog zebra cat", "unknown"}) {
    SCOPED_TRACE(text);
    auto f = model->Fold(text);
    for (int64_t i = 2; i < k; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)], 0) << i;
    EXPECT_TRUE(std::isfinite(model->Score(f)));
  }
  // The two components the texts have give their training features back.
  auto f = model->Fold("zebra dog");
  for (int64_t i = 0; i < 2; ++i)
    EXPECT_NEAR(f[static_cast<std::size_t>(i)], features->lsi.At(i, 1), 1e-12) << i;
}

TEST(FoldingModel, RefusesWeightFilesOfAnotherTrainingRun) {
  const training::Features features = ExampleFeatures();
  const matrix::DiagonalMatrix& idf = features.weighting->IdfWeights();
  // A weights file of `values`, built field by field: rows, cols and count,
  // then the values.
  auto weightsFile = [](const std::vector<double>& values) {
    std::string out;
    auto put = [&](uint64_t v) {
      for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
    };
    for (int i = 0; i < 3; ++i) put(values.size());
    for (double w : values) put(std::bit_cast<uint64_t>(w));
    return out;
  };
  const std::string bytes = weightsFile(idf.values());
  const std::string m = std::to_string(idf.size());
  std::vector<double> fewer = idf.values(), more = idf.values();
  fewer.pop_back();
  more.push_back(0.5);
  const training::Settings settings;
  auto ok =
      CheckWeightFiles(settings.trainingFile, settings.weightFiles, idf, 5, bytes, "[1,2,3,4,5,6]");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 6u);

  std::string changed = bytes;
  changed[24 + 8 * 3] ^= 1;
  const struct {
    const char* name;
    std::string idfFile;
    std::string clfFile;
    std::string want;
  } refused[] = {
      {"truncated idf", bytes.substr(0, 4096), "[1,2,3,4,5,6]",
       "is not a TF-IDF weights file: its header announces"},
      {"one weight differs", changed, "[1,2,3,4,5,6]", "the weight of term 3 differs"},
      // Weights of a smaller or a larger vocabulary, the same as far as they go.
      {"one term fewer", weightsFile(fewer), "[1,2,3,4,5,6]",
       "holds " + std::to_string(idf.size() - 1) + " term weights, the training file gives " + m},
      {"one term more", weightsFile(more), "[1,2,3,4,5,6]",
       "holds " + std::to_string(idf.size() + 1) + " term weights, the training file gives " + m},
      {"too few parameters", bytes, "[1,2,3]",
       "holds 3 numbers, the model has 5 components and needs 6"},
      {"too many parameters", bytes, "[1,2,3,4,5,6,7]",
       "holds 7 numbers, the model has 5 components and needs 6"},
      {"not json", bytes, "1,2,3,4,5,6", "is not a JSON array of numbers"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto got =
        CheckWeightFiles(settings.trainingFile, settings.weightFiles, idf, 5, c.idfFile, c.clfFile);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.want), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("were not trained on data/pair_output_1.csv"), std::string::npos)
        << got.error();
  }
}

}  // namespace
}  // namespace scoring

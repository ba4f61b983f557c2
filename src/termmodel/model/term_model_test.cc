#include "termmodel/model/term_model.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "termmodel/model/example_documents.h"
#include "trainer/training/settings.h"
#include "trainer/training/stages.h"

namespace termmodel {
namespace {

FitOptions Options(int ngrams, bool normalise, std::optional<double> lambda, int64_t components) {
  FitOptions o;
  o.ngrams = ngrams;
  o.normalise = normalise;
  o.lambda = lambda;
  o.components = components;
  return o;
}

// A training text scores exactly as its fitted prediction, and as itself a
// second time, whatever the options.
TEST(TermModel, ATrainingTextScoresAsItsFittedPrediction) {
  const training::TrainingDocuments docs = ExampleDocuments();
  struct Case {
    int ngrams;
    bool normalise;
    int64_t components;
    std::optional<double> lambda;
  };
  for (const Case& c : {Case{1, false, 0, 6.0}, Case{2, true, 0, std::nullopt},
                        Case{1, true, 4, std::nullopt}, Case{2, false, 3, 2.0}}) {
    SCOPED_TRACE(c.ngrams * 100 + c.normalise * 10 + c.components);
    auto fitted = FitTermModel(docs.texts, docs.labels.values,
                               Options(c.ngrams, c.normalise, c.lambda, c.components));
    ASSERT_TRUE(fitted) << fitted.error();
    EXPECT_EQ(fitted->report.lambdaChosen, !c.lambda);
    // The closed form fills the whole grid (and the points walked past an
    // end of it); the walk on all terms stops at the first λ strictly worse
    // than the best before it.
    const std::size_t points = fitted->report.curve.size();
    if (c.lambda || c.components > 0) {
      EXPECT_EQ(points, c.lambda ? 1u : 7u + fitted->report.edge.added);
    } else {
      ASSERT_GE(points, 2u);
      EXPECT_TRUE(points == 7u || ridge::Worse(fitted->report.curve.back(),
                                               fitted->report.curve[fitted->report.chosen]))
          << points;
    }
    for (std::size_t d = 0; d < docs.texts.size(); ++d) {
      const double score = fitted->model.Score(docs.texts[d]);
      EXPECT_EQ(std::bit_cast<uint64_t>(score), std::bit_cast<uint64_t>(fitted->predictions[d]));
      EXPECT_EQ(std::bit_cast<uint64_t>(score),
                std::bit_cast<uint64_t>(fitted->model.Score(docs.texts[d])));
    }
    // The model separates the example's library packages from the others.
    ASSERT_TRUE(fitted->report.trainAuc);
    EXPECT_GT(*fitted->report.trainAuc, 0.8);
  }
}

// With the trainer's features (no normalisation, words only), 5 components
// and λ = 6 the objective is the trainer's. Its 800 passes from θ = 0 give,
// in exact arithmetic, θ_800 = (I − (I − αH)^800)·θ* with H = AᵀA + Λ,
// A = [1 | F]: so the trainer's predictions must be those of θ_800 built from
// this fit's optimum θ* (on this fit's components, whose signs may differ),
// and lie within the bound ρ = max|1 − αμ|^800 of the optimum's.
TEST(TermModel, TheTrainersObjectiveAtTheOptimum) {
  training::TrainingDocuments docs = ExampleDocuments();
  const training::Settings settings;
  auto fitted = FitTermModel(docs.texts, docs.labels.values,
                             Options(1, false, settings.classifier.regularization, 5));
  ASSERT_TRUE(fitted) << fitted.error();
  ASSERT_EQ(fitted->model.components(), 5);

  const std::vector<std::string> texts = docs.texts;
  auto trainer = training::TrainMethod(std::move(docs.texts), docs.labels, "examples",
                                       settings.components, settings.classifier, {});
  ASSERT_TRUE(trainer) << trainer.error().text;
  const std::vector<double>& thetaTrainer = trainer->classifier.Parameters();

  // This fit's features F = V_Kᵀx of every training text, and A = [1 | F].
  const auto n = static_cast<Eigen::Index>(texts.size());
  const TermModel& model = fitted->model;
  Eigen::MatrixXd a(n, 6);
  termfeatures::Row row;
  for (Eigen::Index d = 0; d < n; ++d) {
    model.vocabulary().Transform(texts[static_cast<std::size_t>(d)], row);
    a(d, 0) = 1;
    for (int j = 0; j < 5; ++j) {
      double f = 0;
      for (std::size_t e = 0; e < row.col.size(); ++e)
        f += row.value[e] * model.basis()[row.col[e] * 5 + j];
      a(d, j + 1) = f;
    }
  }
  const Eigen::VectorXd optimum = Eigen::Map<const Eigen::VectorXd>(model.theta().data(), 6);
  Eigen::MatrixXd h = a.transpose() * a;
  for (int j = 1; j < 6; ++j) h(j, j) += settings.classifier.regularization;
  // θ* is the optimum: H θ* = Aᵀy.
  const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(docs.labels.values.data(), n);
  const Eigen::VectorXd aty = a.transpose() * y;
  EXPECT_LT((h * optimum - aty).norm(), 1e-9 * aty.norm());

  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(h);
  const double alpha = settings.classifier.learningRate;
  ASSERT_LT(alpha * eigen.eigenvalues().maxCoeff(), 2) << "the trainer must settle here";
  Eigen::VectorXd factor(6);
  double rho = 0;
  for (int i = 0; i < 6; ++i) {
    const double g = std::pow(1 - alpha * eigen.eigenvalues()(i), settings.classifier.iterations);
    factor(i) = 1 - g;
    rho = std::max(rho, std::abs(g));
  }
  const Eigen::VectorXd after800 =
      eigen.eigenvectors() * factor.asDiagonal() * eigen.eigenvectors().transpose() * optimum;

  Eigen::VectorXd trainerPredictions(n);
  for (Eigen::Index d = 0; d < n; ++d) {
    double p = thetaTrainer[0];
    for (int j = 0; j < 5; ++j) p += trainer->features.lsi.data()[d * 5 + j] * thetaTrainer[j + 1];
    trainerPredictions(d) = p;
  }
  const Eigen::VectorXd expected = a * after800;
  const Eigen::VectorXd atOptimum = a * optimum;
  EXPECT_LT((trainerPredictions - expected).norm(), 1e-6 * expected.norm());
  const double spectral = std::sqrt(eigen.eigenvalues().maxCoeff());  // ‖A‖ ≤ √λ_max(H)
  EXPECT_LE((trainerPredictions - atOptimum).norm(), spectral * rho * optimum.norm() * 1.001);
  // The fit's own predictions are the optimum's.
  for (Eigen::Index d = 0; d < n; ++d) {
    EXPECT_NEAR(fitted->predictions[static_cast<std::size_t>(d)], atOptimum(d), 1e-9);
  }
}

// The fit on all terms against the dense optimum of the same features,
// solved in the dual (documents x documents, so small here): with the bias
// unpenalised, θ = X_cᵀ(X_cX_cᵀ + λI)⁻¹(y − ȳ). Every pair is a term, those
// of one text included (68 of the example's 1,648 pairs are in two texts or
// more).
TEST(TermModel, TheFitOnAllTermsIsTheDenseOptimum) {
  const training::TrainingDocuments docs = ExampleDocuments();
  for (const bool normalise : {true, false}) {
    SCOPED_TRACE(normalise);
    const double lambda = normalise ? 1.0 : 300.0;
    auto fitted = FitTermModel(docs.texts, docs.labels.values, Options(0, normalise, lambda, 0));
    ASSERT_TRUE(fitted) << fitted.error();
    EXPECT_EQ(fitted->report.pairs, 1648);
    EXPECT_EQ(fitted->report.distinctPairs, 1648);
    auto features = termfeatures::FitFeatures(
        docs.texts, {.ngrams = 2, .normalise = normalise, .pairMinDf = 1, .threads = 1});
    ASSERT_TRUE(features) << features.error();
    const termfeatures::CsrMatrix& x = features->matrix;
    ASSERT_EQ(x.cols, fitted->model.vocabulary().size());
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(x.rows, x.cols);
    for (int64_t r = 0; r < x.rows; ++r) {
      for (int64_t e = x.rowStart[r]; e < x.rowStart[r + 1]; ++e) a(r, x.col[e]) = x.value[e];
    }
    const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(docs.labels.values.data(), x.rows);
    const Eigen::MatrixXd centred = a.rowwise() - a.colwise().mean();
    Eigen::MatrixXd gram = centred * centred.transpose();
    gram.diagonal().array() += lambda;
    const Eigen::VectorXd dual = gram.ldlt().solve((y.array() - y.mean()).matrix());
    const Eigen::VectorXd theta = centred.transpose() * dual;
    const Eigen::VectorXd optimum = (centred * theta).array() + y.mean();
    const Eigen::VectorXd got =
        Eigen::Map<const Eigen::VectorXd>(fitted->predictions.data(), x.rows);
    // Within 10⁻³ of the optimum's norm (the final fit stops within
    // 6·10⁻⁵ here, for the predictions, and 1.3·10⁻⁴ for the weights).
    EXPECT_LE((got - optimum).norm(), 1e-3 * optimum.norm());
    const std::vector<double>& w = fitted->model.termWeights();
    EXPECT_LE((Eigen::Map<const Eigen::VectorXd>(w.data(), x.cols) - theta).norm(),
              1e-3 * theta.norm());
  }
}

// λ's grid is 10^1.5 .. 10^−1.5 times the rows' mean squared length (to two
// digits): 1 for unit-length rows, the sum of the squared entries over the
// documents without normalisation.
TEST(TermModel, TheGridIsScaledByTheRowsMeanSquaredLength) {
  const training::TrainingDocuments docs = ExampleDocuments();
  for (const bool normalise : {true, false}) {
    SCOPED_TRACE(normalise);
    auto fitted =
        FitTermModel(docs.texts, docs.labels.values, Options(1, normalise, std::nullopt, 0));
    ASSERT_TRUE(fitted) << fitted.error();
    double squares = 0;
    termfeatures::Row row;
    for (const std::string& text : docs.texts) {
      fitted->model.vocabulary().Transform(text, row);
      for (const double v : row.value) squares += v * v;
    }
    const double mean = squares / static_cast<double>(docs.texts.size());
    const double unit = std::pow(10.0, std::floor(std::log10(mean)) - 1);
    const double scale = std::round(mean / unit) * unit;
    if (normalise) {
      EXPECT_EQ(scale, 1.0);
    }
    ASSERT_FALSE(fitted->report.curve.empty());
    EXPECT_NEAR(fitted->report.curve[0].lambda, scale * std::pow(10.0, 1.5), 1e-9 * scale);
  }
}

// When one word tells the labels apart every λ ranks the held-out texts
// perfectly: the held-out error chooses among them.
TEST(TermModel, ATieInHeldOutAucIsBrokenByTheError) {
  std::vector<std::string> texts;
  std::vector<double> labels;
  for (int i = 0; i < 30; ++i) {
    texts.push_back(i % 3 == 0 ? "library" : "game");
    labels.push_back(i % 3 == 0 ? 1 : 0);
  }
  for (const int64_t components : {int64_t{0}, int64_t{2}}) {
    SCOPED_TRACE(components);
    auto fitted = FitTermModel(texts, labels, Options(1, true, std::nullopt, components));
    ASSERT_TRUE(fitted) << fitted.error();
    const auto& curve = fitted->report.curve;
    // Every λ ties on the AUC, so the walk does not stop at the second.
    ASSERT_GT(curve.size(), 2u);
    std::size_t smallest = 0;
    for (std::size_t i = 0; i < curve.size(); ++i) {
      EXPECT_EQ(curve[i].auc, 1.0) << i;
      if (curve[i].mse < curve[smallest].mse) smallest = i;
    }
    EXPECT_EQ(fitted->report.chosen, smallest);
    EXPECT_EQ(fitted->report.lambda, curve[smallest].lambda);
  }
}

TEST(TermModel, BadOptionsAndSpecialCorpora) {
  const std::vector<std::string> texts = {"red car", "blue car", "red sky"};
  const std::vector<double> labels = {1, 0, 1};
  struct Case {
    FitOptions options;
    const char* error;
  };
  FitOptions fewFolds;
  fewFolds.folds = 1;
  const Case cases[] = {
      {Options(0, true, 0.0, 0), "lambda must be a finite number above 0, or auto, not 0"},
      {Options(0, true, -2.0, 0), "lambda must be a finite number above 0, or auto, not -2"},
      {Options(0, true, std::nullopt, -1),
       "components must be a whole number of at least 1, not -1"},
      {Options(3, true, std::nullopt, 0), "ngrams must be 1, 2 or auto, not 3"},
      {Options(-1, true, std::nullopt, 0), "ngrams must be 1, 2 or auto, not -1"},
      {fewFolds, "cross-validation needs at least 2 folds, not 1"},
  };
  for (const Case& c : cases) {
    auto fitted = FitTermModel(texts, labels, c.options);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message, c.error);
  }
  EXPECT_EQ(FitTermModel(texts, std::vector<double>{1, 0}, {}).error().message,
            "2 labels for 3 texts");
  FitOptions automatic;
  automatic.loss = Loss::kAuto;
  EXPECT_EQ(FitTermModel(texts, std::vector<double>{1, 0, -1}, automatic).error().message,
            "loss auto needs labels that are all 0 or 1, and label 3 is -1 (the squared loss fits "
            "any number)");

  auto constant = FitTermModel(texts, std::vector<double>{2, 2, 2}, {});
  ASSERT_TRUE(constant) << constant.error();
  EXPECT_EQ(constant->report.notes,
            std::vector<std::string>{"every label is 2: the model is that constant"});
  EXPECT_EQ(constant->model.Score("red blue sky car"), 2);

  auto beyond = FitTermModel(texts, labels, Options(0, true, 1.0, 9));
  ASSERT_TRUE(beyond) << beyond.error();
  EXPECT_EQ(beyond->report.folds, 3);  // as many folds as documents, each its own
  EXPECT_EQ(beyond->report.components, 3);
  ASSERT_EQ(beyond->report.notes.size(), 1u);
  EXPECT_EQ(beyond->report.notes[0],
            "9 components asked for, but the matrix (3 x 4) has rank at most 3: using 3");
}

}  // namespace
}  // namespace termmodel

namespace termmodel {
namespace {

// Two texts are two folds of one: λ is still chosen by cross-validation, and
// the report says so.
TEST(TermModel, TwoTextsChooseLambdaByTwoFolds) {
  const std::vector<std::string> texts = {"red car", "blue sky"};
  auto fitted = FitTermModel(texts, std::vector<double>{1, 0}, {});
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_EQ(fitted->report.folds, 2);
  EXPECT_TRUE(fitted->report.lambdaChosen);
  EXPECT_NE(FormatReport(fitted->report).find(" (by 2-fold cross-validation)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace termmodel

namespace termmodel {
namespace {

// The report names the walk past an end of the grid in one line after the
// λ chosen, and only then: on the example corpus 4 components on words
// choose the grid's largest λ, all terms with pairs one inside it.
TEST(TermModel, TheReportSaysWhenTheWalkWentPastTheGrid) {
  const training::TrainingDocuments docs = ExampleDocuments();
  auto edge = FitTermModel(docs.texts, docs.labels.values, Options(1, true, std::nullopt, 4));
  ASSERT_TRUE(edge) << edge.error();
  const FitReport& r = edge->report;
  ASSERT_EQ(r.edge.side, ridge::Edge::Side::kAbove);
  EXPECT_EQ(r.curve.size(), 7u + r.edge.added);
  EXPECT_EQ(r.lambda, r.curve[r.chosen].lambda);
  const std::string text = FormatReport(r);
  const std::size_t at = text.find("\nlambda_edge\tthe grid's largest lambda was best: " +
                                   std::to_string(r.edge.added) + " more above it, ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.rfind("\nlambda\t", at), text.rfind('\n', at - 1));  // right after lambda
  EXPECT_EQ(text.find("lambda_edge", at + 2), std::string::npos);

  auto inside = FitTermModel(docs.texts, docs.labels.values, FitOptions{});
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(inside->report.edge.side, ridge::Edge::Side::kInside);
  EXPECT_EQ(FormatReport(inside->report).find("lambda_edge"), std::string::npos);
}

}  // namespace
}  // namespace termmodel

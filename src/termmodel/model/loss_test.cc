// The loss option of the fit: the logistic fit on term features, auto's
// choice (for 0/1 labels and for classes), and the probabilities of 0/1
// models.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/numtext/format_float.h"
#include "termmodel/model/class_fit.h"
#include "termmodel/model/class_model_file.h"
#include "termmodel/model/example_documents.h"
#include "termmodel/model/probability.h"
#include "termmodel/model/term_model.h"
#include "termmodel/ridge/logistic.h"
#include "trainer/training/stages.h"

namespace termmodel {
namespace {

FitOptions WithLoss(Loss loss, std::optional<double> lambda = std::nullopt) {
  FitOptions options;
  options.loss = loss;
  options.lambda = lambda;
  return options;
}

Eigen::MatrixXd Dense(const termfeatures::CsrMatrix& x) {
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(x.rows, x.cols);
  for (int64_t r = 0; r < x.rows; ++r) {
    for (int64_t e = x.rowStart[r]; e < x.rowStart[r + 1]; ++e) a(r, x.col[e]) = x.value[e];
  }
  return a;
}

// The gradient of Σ [log(1 + e^h) − y·h] + (λ/2)‖w‖² at the scores h = a·w +
// bias (the bias free) is within the final fit's promise of its value at
// the start point (w = 0, the bias at the labels' log-odds), and not 0.
void ExpectTheLogisticOptimum(const Eigen::MatrixXd& a, const Eigen::VectorXd& y,
                              const Eigen::VectorXd& h, const Eigen::VectorXd& w, double lambda) {
  const Eigen::VectorXd slope = (1 / (1 + (-h).array().exp())).matrix() - y;
  const double gradient = std::hypot(slope.sum(), (a.transpose() * slope + lambda * w).norm());
  const double reference = (a.transpose() * (y.mean() - y.array()).matrix()).norm();
  EXPECT_LE(gradient, 1.01 * ridge::kLogisticTolerance * reference);
  EXPECT_GT(gradient, 0);
}

// On the example's features (words and every pair, singletons merged for
// the fit and unmerged after), the logistic model's gradient, recomputed
// densely from the weights of every term and the training texts' scores, is
// within the final fit's promise of its value at the start point; its score
// is the decision value and its probability the sigmoid.
TEST(TermModelLoss, TheLogisticFitIsTheOptimumOnEveryTerm) {
  const training::TrainingDocuments docs = ExampleDocuments();
  const double lambda = 0.1;
  auto fitted = FitTermModel(docs.texts, docs.labels.values, WithLoss(Loss::kLogistic, lambda));
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_EQ(fitted->model.loss(), Loss::kLogistic);
  EXPECT_EQ(fitted->report.loss, Loss::kLogistic);
  auto features = termfeatures::FitFeatures(
      docs.texts, {.ngrams = 2, .normalise = true, .pairMinDf = 1, .threads = 1});
  ASSERT_TRUE(features) << features.error();
  const termfeatures::CsrMatrix& x = features->matrix;
  const Eigen::MatrixXd a = Dense(x);
  const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(docs.labels.values.data(), x.rows);
  const std::vector<double>& weights = fitted->model.termWeights();
  const Eigen::VectorXd w = Eigen::Map<const Eigen::VectorXd>(weights.data(), x.cols);
  const Eigen::VectorXd h = (a * w).array() + fitted->model.bias();
  const Eigen::VectorXd got = Eigen::Map<const Eigen::VectorXd>(fitted->predictions.data(), x.rows);
  EXPECT_LE((h - got).norm(), 1e-12 * h.norm());
  ExpectTheLogisticOptimum(a, y, h, w, lambda);

  const std::string text = docs.texts[7];
  const double score = fitted->model.Score(text);
  EXPECT_EQ(score, fitted->predictions[7]);
  EXPECT_EQ(fitted->model.Probability(score), ridge::Sigmoid(score));
}

// On K components the logistic fit is the optimum over the K component
// weights: its gradient, recomputed densely from the features F = X·V_K of
// the model's own basis, is within the final fit's promise; its score is
// the decision value on the components, and auto with the same λ fits one
// of the two losses' models to the bit.
TEST(TermModelLoss, TheLogisticFitOnComponentsIsTheOptimumOfTheirWeights) {
  const training::TrainingDocuments docs = ExampleDocuments();
  const double lambda = 0.05;
  const int64_t k = 8;
  FitOptions options = WithLoss(Loss::kLogistic, lambda);
  options.components = k;
  auto fitted = FitTermModel(docs.texts, docs.labels.values, options);
  ASSERT_TRUE(fitted) << fitted.error();
  const TermModel& model = fitted->model;
  EXPECT_EQ(model.loss(), Loss::kLogistic);
  ASSERT_EQ(model.components(), k);
  auto features = termfeatures::FitFeatures(
      docs.texts, {.ngrams = 2, .normalise = true, .pairMinDf = PairMinDf(options), .threads = 1});
  ASSERT_TRUE(features) << features.error();
  const termfeatures::CsrMatrix& x = features->matrix;
  const Eigen::MatrixXd a = Dense(x);
  const Eigen::MatrixXd basis =
      Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
          model.basis().data(), x.cols, k);
  const Eigen::MatrixXd f = a * basis;
  const Eigen::VectorXd theta = Eigen::Map<const Eigen::VectorXd>(model.theta().data() + 1, k);
  const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(docs.labels.values.data(), x.rows);
  const Eigen::VectorXd h = (f * theta).array() + model.bias();
  const Eigen::VectorXd got = Eigen::Map<const Eigen::VectorXd>(fitted->predictions.data(), x.rows);
  EXPECT_LE((h - got).norm(), 1e-10 * h.norm());
  ExpectTheLogisticOptimum(f, y, h, theta, lambda);
  EXPECT_EQ(model.Probability(got[3]), ridge::Sigmoid(got[3]));

  options.loss = Loss::kAuto;
  auto chosen = FitTermModel(docs.texts, docs.labels.values, options);
  ASSERT_TRUE(chosen) << chosen.error();
  options.loss = chosen->report.loss;
  auto alone = FitTermModel(docs.texts, docs.labels.values, options);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(chosen->model.theta(), alone->model.theta());
}

// auto fits the loss whose cross-validated AUC is the higher (squared on a
// tie): the same model, to the bit, as that loss fitted alone, and its
// report shows both curves and both AUCs.
TEST(TermModelLoss, AutoFitsTheLossOfTheHigherHeldOutAuc) {
  const training::TrainingDocuments docs = ExampleDocuments();
  auto squared = FitTermModel(docs.texts, docs.labels.values, WithLoss(Loss::kSquared));
  auto logistic = FitTermModel(docs.texts, docs.labels.values, WithLoss(Loss::kLogistic));
  auto chosen = FitTermModel(docs.texts, docs.labels.values, WithLoss(Loss::kAuto));
  ASSERT_TRUE(squared && logistic && chosen);
  const bool logisticWins = *logistic->report.cvAuc > *squared->report.cvAuc;
  const FittedModel& winner = logisticWins ? *logistic : *squared;
  const FittedModel& loser = logisticWins ? *squared : *logistic;
  EXPECT_EQ(chosen->report.loss, winner.report.loss);
  EXPECT_EQ(chosen->model.theta(), winner.model.theta());
  EXPECT_EQ(chosen->report.lambda, winner.report.lambda);
  ASSERT_EQ(chosen->report.otherCurve.size(), loser.report.curve.size());
  const std::string report = FormatReport(chosen->report);
  const std::string other(LossName(loser.report.loss));
  EXPECT_NE(report.find("\nloss\t" + std::string(LossName(winner.report.loss)) + " (auto: cv_auc " +
                        numtext::FormatShortest(*winner.report.cvAuc) + ", " + other + " " +
                        numtext::FormatShortest(*loser.report.cvAuc) + ")\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\ncurve\tsquared\nlambda\tcv_mse\t"), std::string::npos) << report;
  EXPECT_NE(report.find("\ncurve\tlogistic\nlambda\tcv_brier\t"), std::string::npos) << report;
  // The default's report has no loss line: its bytes are as before.
  EXPECT_EQ(FormatReport(squared->report).find("loss"), std::string::npos);
}

// For classes auto fits the loss whose cross-validated accuracy at its λ is
// the higher (squared on a tie): the same model file, to the byte, as that
// loss fitted alone, and a report with both accuracies and both curves. Two
// fixtures, one won by each loss: the example's 0/1 label with the texts
// naming a library as a third class (least squares), and texts of 8 words
// "alpha" or "beta" classed by how many are "alpha" (6–8, 3–5, 0–2), where
// the middle class lies between the others and least squares on its
// indicator masks it (the logistic loss).
TEST(TermModelLoss, AutoForClassesFitsTheLossOfTheHigherHeldOutAccuracy) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<double> labels;
  };
  std::vector<Case> cases(2);
  const training::TrainingDocuments docs = ExampleDocuments();
  cases[0].texts = docs.texts;
  for (std::size_t d = 0; d < docs.texts.size(); ++d) {
    const bool library = docs.texts[d].find("library") != std::string::npos;
    cases[0].labels.push_back(library ? 2 : docs.labels.values[d]);
  }
  const char* filler[] = {"one", "two", "three", "four", "five"};
  for (int i = 0; i < 60; ++i) {
    const int alphas = i % 9;
    std::string text;
    for (int w = 0; w < 8; ++w) text += w < alphas ? "alpha " : "beta ";
    cases[1].texts.push_back(text + filler[i % 5]);
    cases[1].labels.push_back(alphas >= 6 ? 0 : alphas >= 3 ? 1 : 2);
  }
  std::vector<Loss> winners;
  for (const Case& c : cases) {
    const std::vector<double>& labels = c.labels;
    FitOptions options;
    options.loss = Loss::kAuto;
    const auto classes = ChooseClassesForLoss(labels, options);
    ASSERT_TRUE(classes && *classes);
    const auto fit = [&](Loss loss) {
      FitOptions with = options;
      with.loss = loss;
      auto fitted = FitClassModel(c.texts, **classes, with);
      EXPECT_TRUE(fitted) << fitted.error();
      return fitted;
    };
    const auto squared = fit(Loss::kSquared);
    const auto logistic = fit(Loss::kLogistic);
    const auto chosen = fit(Loss::kAuto);
    ASSERT_TRUE(squared && logistic && chosen);
    const bool logisticWins = *logistic->report.cvAccuracy > *squared->report.cvAccuracy;
    const FittedClassModel& winner = logisticWins ? *logistic : *squared;
    const FittedClassModel& loser = logisticWins ? *squared : *logistic;
    winners.push_back(winner.report.loss);
    EXPECT_EQ(chosen->report.loss, winner.report.loss);
    EXPECT_EQ(chosen->model.loss(), winner.model.loss());
    EXPECT_EQ(chosen->report.common.lambda, winner.report.common.lambda);
    modelfile::Provenance provenance;
    provenance.documents = static_cast<int64_t>(labels.size());
    EXPECT_EQ(EncodeClassModelFile(chosen->model, provenance),
              EncodeClassModelFile(winner.model, provenance));
    const std::string report = FormatClassReport(chosen->report);
    const std::string other(LossName(loser.report.loss));
    EXPECT_NE(
        report.find("\nloss\t" + std::string(LossName(winner.report.loss)) +
                    " (auto: cv_accuracy " + numtext::FormatShortest(*winner.report.cvAccuracy) +
                    ", " + other + " " + numtext::FormatShortest(*loser.report.cvAccuracy) + ")\n"),
        std::string::npos)
        << report;
    // Each curve as that loss's own report prints it, after its name.
    for (const FittedClassModel* alone : {&winner, &loser}) {
      const std::string own = FormatClassReport(alone->report);
      const std::size_t begin = own.find("lambda\tcv_accuracy");
      const std::size_t end = own.find("\nlambda\t", begin);
      ASSERT_NE(end, std::string::npos) << own;
      EXPECT_NE(report.find("\ncurve\t" + std::string(LossName(alone->report.loss)) + "\n" +
                            own.substr(begin, end + 1 - begin)),
                std::string::npos)
          << report;
    }
  }
  EXPECT_EQ(winners, (std::vector<Loss>{Loss::kSquared, Loss::kLogistic}));
}

// Which fits have probabilities: 0/1 labels with cross-validation (Platt's
// sigmoid, increasing in the score), not real labels; the logistic loss on
// labels all equal is the constant smoothed log-odds.
TEST(TermModelLoss, ProbabilitiesOfEachKindOfFit) {
  const training::TrainingDocuments docs = ExampleDocuments();
  auto binary = FitTermModel(docs.texts, docs.labels.values, {});
  ASSERT_TRUE(binary);
  ASSERT_TRUE(binary->model.probabilityMap());
  EXPECT_GT(binary->model.probabilityMap()->slope, 0);
  std::vector<double> real = docs.labels.values;
  real[0] = 0.5;
  auto regression = FitTermModel(docs.texts, real, {});
  ASSERT_TRUE(regression);
  EXPECT_FALSE(regression->model.probabilityMap());

  const std::vector<std::string> texts = {"red car", "blue car", "red sky"};
  auto constant = FitTermModel(texts, std::vector<double>{1, 1, 1}, WithLoss(Loss::kLogistic));
  ASSERT_TRUE(constant) << constant.error();
  EXPECT_DOUBLE_EQ(*constant->model.Probability(constant->model.Score("red")), 3.5 / 4);
}

// Platt's sigmoid minimises the log-loss against the smoothed targets: its
// gradient there is 0 (by the definition, summed here), and on many scores
// drawn from a known sigmoid it finds that sigmoid again.
TEST(TermModelLoss, PlattsSigmoidIsTheSmoothedTargetsOptimum) {
  std::mt19937_64 g(3);
  std::normal_distribution<double> normal(0, 1.5);
  std::uniform_real_distribution<double> u(0, 1);
  const Sigmoid truth{2.0, -3.0};
  std::vector<double> scores;
  std::vector<double> labels;
  for (int i = 0; i < 20000; ++i) {
    scores.push_back(normal(g));
    labels.push_back(u(g) < truth(scores.back()) ? 1 : 0);
  }
  const std::optional<Sigmoid> fitted = FitPlatt(scores, labels);
  ASSERT_TRUE(fitted);
  EXPECT_NEAR(fitted->slope, 2.0, 0.1);
  EXPECT_NEAR(fitted->intercept, -3.0, 0.1);
  double ones = 0;
  for (const double y : labels) ones += y;
  const double zeros = static_cast<double>(labels.size()) - ones;
  double gs = 0;
  double gi = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const double t = labels[i] == 1 ? (ones + 1) / (ones + 2) : 1 / (zeros + 2);
    const double p = 1 / (1 + std::exp(-(fitted->slope * scores[i] + fitted->intercept)));
    gs += (p - t) * scores[i];
    gi += p - t;
  }
  EXPECT_LT(std::hypot(gs, gi), 1e-4);
  EXPECT_FALSE(FitPlatt(scores, std::vector<double>(scores.size(), 0.5)));
}

}  // namespace
}  // namespace termmodel

// Weights in the term model's fit: weights of 1 are no weights, to the byte
// of the model file, for every kind of fit; balanced classes are the
// document weights n/(k·n_c); the rules refuse what the fit cannot weigh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "termmodel/model/class_fit.h"
#include "termmodel/model/class_model_file.h"
#include "termmodel/model/cluster_fit.h"
#include "termmodel/model/example_documents.h"
#include "termmodel/model/fit_weights.h"
#include "termmodel/model/model_file.h"
#include "termmodel/model/term_model.h"
#include "trainer/training/stages.h"

namespace termmodel {
namespace {

// The file name and digest are fixed, so two encodings made from the same labels can differ only
// through the model.
modelfile::Provenance Provenance(std::span<const double> labels) {
  return {static_cast<int64_t>(labels.size()), modelfile::SummariseLabels(labels), "f.csv", "00"};
}

// A failed fit is reported and gives an empty string, so the calling test carries on.
std::string TermsBytes(const training::TrainingDocuments& docs, std::span<const double> labels,
                       const FitOptions& options) {
  auto fitted = FitTermModel(docs.texts, labels, options);
  EXPECT_TRUE(fitted) << fitted.error().message;
  return fitted ? EncodeTermsModelFile(fitted->model, Provenance(labels)) : "";
}

TEST(FitWeights, WeightsOfOneGiveTheUnweightedModelFileForEveryFit) {
  const training::TrainingDocuments docs = ExampleDocuments();
  const std::vector<double>& labels = docs.labels.values;
  const std::vector<double> ones(labels.size(), 1.0);
  for (const Loss loss : {Loss::kSquared, Loss::kLogistic}) {
    FitOptions plain;
    plain.loss = loss;
    FitOptions weighted = plain;
    weighted.weights = ones;
    const std::string a = TermsBytes(docs, labels, plain);
    // Two failed fits would both give an empty string and compare equal, so the first must be
    // shown to hold something.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, TermsBytes(docs, labels, weighted)) << LossName(loss);
  }
  // Three classes, from the labels and the texts' lengths.
  std::vector<double> classLabels(labels.size());
  // A label of 1 stays 1, because the added term is multiplied by 1 - 1. A label of 0 becomes 2
  // when its text has an even length, 0 + 1 * 1 * 2, and stays 0 otherwise.
  for (std::size_t i = 0; i < labels.size(); ++i)
    classLabels[i] = labels[i] + (docs.texts[i].size() % 2 == 0 ? 1 : 0) * (1 - labels[i]) * 2;
  FitOptions plain;
  plain.classes = ClassMode::kClasses;
  FitOptions weighted = plain;
  weighted.weights = ones;
  auto classes = ChooseClasses(classLabels, plain);
  // The result can hold an error or hold no classes, so both layers are tested before the double
  // dereference below.
  ASSERT_TRUE(classes && *classes);
  // Makes sure the example texts really produce all three values; with two, the class fit would
  // not be tried on the case meant here.
  ASSERT_EQ((*classes)->values.size(), 3u);
  auto a = FitClassModel(docs.texts, **classes, plain);
  auto b = FitClassModel(docs.texts, **classes, weighted);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(EncodeClassModelFile(a->model, Provenance(classLabels)),
            EncodeClassModelFile(b->model, Provenance(classLabels)));
}

TEST(FitWeights, BalancedIsTheDocumentWeightsOfItsDefinitionAndIsRecorded) {
  const training::TrainingDocuments docs = ExampleDocuments();
  const std::vector<double>& labels = docs.labels.values;
  // The labels are 0 or 1, so their sum is the number of ones.
  double ones = 0;
  for (const double y : labels) ones += y;
  const double n = static_cast<double>(labels.size());
  std::vector<double> byHand(labels.size());
  // Two classes give n / (2 * count of the class). If 100 of 400 labels were ones, a one would
  // weigh 400 / 200 = 2 and a zero 400 / 600, about 0.67.
  for (std::size_t i = 0; i < labels.size(); ++i)
    byHand[i] = n / (2 * (labels[i] == 1 ? ones : n - ones));
  FitOptions balanced;
  balanced.classWeight = ClassWeight::kBalanced;
  // The same lambda is set in all three fits of this test, so they differ in their weights alone.
  balanced.lambda = 0.5;
  FitOptions explicitWeights;
  explicitWeights.weights = byHand;
  explicitWeights.lambda = 0.5;
  auto a = FitTermModel(docs.texts, labels, balanced);
  auto b = FitTermModel(docs.texts, labels, explicitWeights);
  ASSERT_TRUE(a && b);
  // The coefficients are compared without a tolerance, so the weights worked out by hand must lead
  // the fit to identical results.
  EXPECT_EQ(a->model.theta(), b->model.theta());
  // The model records how its weights were given, not their values, so equal coefficients still
  // come with different descriptions.
  EXPECT_EQ(a->model.weights(), "balanced");
  EXPECT_EQ(b->model.weights(), "per document");
  // The weights change the fit, and the file keeps what they were.
  FitOptions unweighted;
  unweighted.lambda = 0.5;
  auto plain = FitTermModel(docs.texts, labels, unweighted);
  ASSERT_TRUE(plain);
  // Without this difference, the equality above would also hold for a fit that ignored its
  // weights.
  EXPECT_NE(a->model.theta(), plain->model.theta());
  auto decoded = DecodeTermsModelFile(EncodeTermsModelFile(a->model, Provenance(labels)));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->model.weights(), "balanced");
  // The line feeds on both sides require the entry to be a whole line of the report.
  EXPECT_NE(FormatReport(a->report).find("\nweights\tbalanced\n"), std::string::npos);
}

TEST(FitWeights, TheRulesRefuseWhatTheFitCannotWeigh) {
  const training::TrainingDocuments docs = ExampleDocuments();
  std::vector<double> labels = docs.labels.values;
  // The ASSERT leaves only this lambda when a fit succeeds, which keeps error() from being read on
  // a success. Messages are compared in full, so a change of wording must be made here too.
  const auto refused = [&](const FitOptions& options, std::span<const double> y,
                           const std::string& error) {
    auto fitted = FitTermModel(docs.texts, y, options);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message, error);
  };
  FitOptions bad;
  bad.weights.assign(labels.size(), 1.0);
  // Messages count from 1, so index 6 is reported as weight 7.
  bad.weights[6] = 0;
  refused(bad, labels, "weights must be finite numbers above 0, and weight 7 is 0");
  // The zero at index 6 is still there, yet the message expected is about the number of weights:
  // the length is checked before the values.
  bad.weights.pop_back();
  refused(bad, labels, "399 weights for 400 texts");
  FitOptions withComponents;
  withComponents.components = 4;
  withComponents.classWeight = ClassWeight::kBalanced;
  refused(withComponents, labels,
          "components fits without weights: leave out components or "
          "class weight");
  // The same conflict is worded for the caller: these names give the option spellings of the
  // command line, while the fit above used plain words.
  EXPECT_EQ(CheckFitOptions(withComponents, kCommandLineNames).error(),
            "--components fits without weights: leave out --components or --class-weight");
  FitOptions balanced;
  balanced.classWeight = ClassWeight::kBalanced;
  // Changed last, as the cases above need labels that are all 0 or 1. Index 2 is reported as label
  // 3.
  labels[2] = 0.5;
  refused(balanced, labels,
          "class weight balanced needs labels that are all 0 or 1, or classes, and label 3 is 0.5");
}

// The fit on a cluster weighs no row: it refuses weights of either kind.
TEST(FitWeights, TheClusterFitRefusesWeights) {
  FitOptions options;
  // Default options must pass first, to show that the refusals below come from the weights.
  EXPECT_TRUE(CheckClusterOptions(options));
  options.weights = {1, 2};
  const std::string refusal =
      "the fit on a cluster weighs every document alike: weighted documents (sample_weight, "
      "class_weight) are fitted on one machine";
  EXPECT_EQ(CheckClusterOptions(options).error(), refusal);
  // The explicit weights are removed so that the class weight alone has to cause the second
  // refusal.
  options.weights.clear();
  options.classWeight = ClassWeight::kBalanced;
  EXPECT_EQ(CheckClusterOptions(options).error(), refusal);
}

}  // namespace
}  // namespace termmodel

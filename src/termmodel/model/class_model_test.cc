#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "modelfile/container.h"
#include "termmodel/model/class_fit.h"
#include "termmodel/model/class_model_file.h"
#include "termmodel/model/class_probability.h"
#include "termmodel/model/model_file.h"
#include "termmodel/model/term_model.h"

namespace termmodel {
namespace {

// Three topics, and words that stand in every topic.
std::vector<std::string> Texts() {
  const char* topic[3][4] = {
      {"red apple", "apple pie fruit", "sweet red fruit", "pie and apple"},
      {"blue ocean", "ocean water waves", "deep blue water", "waves at sea"},
      {"green forest", "forest tree leaves", "tall green tree", "leaves fall"}};
  const char* common[3] = {"today", "nice view", "quite often"};
  std::vector<std::string> texts;
  for (int i = 0; i < 24; ++i) {
    texts.push_back(std::string(topic[i % 3][i / 3 % 4]) + " " + common[i / 3 % 3]);
  }
  return texts;
}

std::vector<double> Labels(double a, double b, double c) {
  std::vector<double> labels;
  for (int i = 0; i < 24; ++i) labels.push_back(i % 3 == 0 ? a : i % 3 == 1 ? b : c);
  return labels;
}

std::expected<std::optional<ClassLabels>, std::string> Choose(std::vector<double> labels,
                                                              ClassMode mode,
                                                              int64_t components = 0) {
  FitOptions options;
  options.classes = mode;
  options.components = components;
  return ChooseClasses(labels, options);
}

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// The parameters of the one-score fit of the 0/1 indicator of `value` among
// `labels` with `options` (empty if it fails).
std::vector<double> IndicatorFit(const std::vector<double>& labels, double value,
                                 FitOptions options) {
  std::vector<double> indicator;
  for (const double y : labels) indicator.push_back(y == value ? 1 : 0);
  options.classes = ClassMode::kValues;
  auto single = FitTermModel(Texts(), indicator, options);
  EXPECT_TRUE(single) << single.error();
  return single ? single->model.theta() : std::vector<double>{};
}

// When labels are classes: by default 3 to 20 distinct whole numbers on all
// terms; with kClasses any 2 to 1000 values; never with kValues.
TEST(ChooseClasses, TheRuleOfTheLabels) {
  std::vector<double> many;
  for (int i = 0; i < 21; ++i) many.push_back(i);
  std::vector<double> tooMany;
  for (int i = 0; i < 1001; ++i) tooMany.push_back(i * 0.5);
  const struct {
    std::vector<double> labels;
    ClassMode mode;
    int64_t components;
    int classes;  // 0: values; -1: refused
  } cases[] = {
      {{0, 1, 1, 0}, ClassMode::kAuto, 0, 0},
      {{3, 5, 3, 5}, ClassMode::kAuto, 0, 0},
      {{0, 1, 2, 2}, ClassMode::kAuto, 0, 3},
      {{-1, 7, 2, 2}, ClassMode::kAuto, 0, 3},
      {{0, 1, 2.5, 2}, ClassMode::kAuto, 0, 0},
      {{0, 1, 2, 2}, ClassMode::kAuto, 3, 0},
      {many, ClassMode::kAuto, 0, 0},
      {{0, 1, 2, 2}, ClassMode::kValues, 0, 0},
      {{0.5, 1.5, 0.5}, ClassMode::kClasses, 0, 2},
      {{0, 1, 1, 0}, ClassMode::kClasses, 0, 2},
      {many, ClassMode::kClasses, 0, 21},
      {{4, 4, 4}, ClassMode::kClasses, 0, -1},
      {tooMany, ClassMode::kClasses, 0, -1},
      {{0, 1, 2}, ClassMode::kClasses, 2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.labels.size()) + " labels, classes " +
                 std::to_string(c.classes));
    const auto chosen = Choose(c.labels, c.mode, c.components);
    if (c.classes < 0) {
      EXPECT_FALSE(chosen);
      continue;
    }
    ASSERT_TRUE(chosen) << chosen.error();
    if (c.classes == 0) {
      EXPECT_FALSE(*chosen);
      continue;
    }
    ASSERT_TRUE(*chosen);
    const ClassLabels& l = **chosen;
    EXPECT_EQ(static_cast<int>(l.values.size()), c.classes);
    EXPECT_EQ(l.chosen, c.mode == ClassMode::kAuto);
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(l.values[static_cast<std::size_t>(l.classOf[i])], c.labels[i]);
    }
  }
  const auto refused = Choose(tooMany, ClassMode::kClasses);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("real values"), std::string::npos) << refused.error();
}

// The loss and the labels: classes take the squared and the logistic loss
// and auto (by the labels' rule too); labels fitted as values keep the
// loss's rule (logistic and auto: all 0 or 1).
TEST(ChooseClasses, TheLossesOfClasses) {
  const struct {
    std::vector<double> labels;
    ClassMode mode;
    Loss loss;
    int classes;  // 0: values; -1: refused
  } cases[] = {
      {{0, 1, 2, 2}, ClassMode::kAuto, Loss::kLogistic, 3},
      {{0, 1, 2, 2}, ClassMode::kClasses, Loss::kLogistic, 3},
      {{0, 1, 1, 0}, ClassMode::kAuto, Loss::kLogistic, 0},
      {{0, 1, 2, 2}, ClassMode::kValues, Loss::kLogistic, -1},
      {{0, 1, 2.5, 2}, ClassMode::kAuto, Loss::kLogistic, -1},
      {{0, 1, 2, 2}, ClassMode::kClasses, Loss::kAuto, 3},
      {{0, 1, 2, 2}, ClassMode::kAuto, Loss::kAuto, 3},
      {{0, 1, 2, 2}, ClassMode::kValues, Loss::kAuto, -1},
      {{0, 1, 1, 0}, ClassMode::kAuto, Loss::kAuto, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.labels[2]) + " " + std::string(LossName(c.loss)));
    FitOptions options;
    options.classes = c.mode;
    options.loss = c.loss;
    const auto chosen = ChooseClassesForLoss(c.labels, options);
    if (c.classes < 0) {
      EXPECT_FALSE(chosen);
      continue;
    }
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen ? static_cast<int>((*chosen)->values.size()) : 0, c.classes);
  }
}

// Each class's scorer is the fit of its 0/1 indicator alone, to the bit
// (the same features, λ, folds and warm start), and a training text scores
// as its row did.
TEST(ClassFit, EachClassIsTheFitOfItsIndicator) {
  const std::vector<double> labels = Labels(2, 5, 9);
  FitOptions options;
  options.lambda = 0.3;
  const auto classes = ChooseClasses(labels, options);
  ASSERT_TRUE(classes && *classes);
  auto fitted = FitClassModel(Texts(), **classes, options);
  ASSERT_TRUE(fitted) << fitted.error();
  ClassModel& model = fitted->model;
  ASSERT_EQ(model.classes(), (std::vector<double>{2, 5, 9}));
  EXPECT_EQ(model.counts(), (std::vector<int64_t>{8, 8, 8}));
  const std::size_t m = static_cast<std::size_t>(model.vocabulary().size());
  for (int c = 0; c < 3; ++c) {
    const std::vector<double> theta = IndicatorFit(labels, model.classes()[c], options);
    ASSERT_EQ(theta.size(), m + 1);
    for (std::size_t j = 0; j <= m; ++j) {
      ASSERT_EQ(Bits(model.theta()[static_cast<std::size_t>(c) * (m + 1) + j]), Bits(theta[j]))
          << "class " << c << " parameter " << j;
    }
  }
  std::vector<double> scores(3);
  const std::vector<std::string> texts = Texts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    model.Score(texts[i], scores);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(Bits(scores[c]), Bits(fitted->scores[i * 3 + c]));
  }
  EXPECT_EQ(fitted->report.trainAccuracy, 1.0);
  // The topics are told apart held out too, and the report says how λ came.
  const std::string report = FormatClassReport(fitted->report);
  EXPECT_NE(report.find("classes\t3 (labels of 3 whole numbers)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("lambda\t0.3 (given)\n"), std::string::npos) << report;
}

// With the logistic loss each class's scorer is the logistic fit of its 0/1
// indicator alone (to the solvers' tolerance: the two start from different
// points), and the model and its file say which loss.
TEST(ClassFit, LogisticEachClassIsTheLogisticFitOfItsIndicator) {
  const std::vector<double> labels = Labels(2, 5, 9);
  FitOptions options;
  options.lambda = 0.3;
  options.loss = Loss::kLogistic;
  const auto classes = ChooseClasses(labels, options);
  ASSERT_TRUE(classes && *classes);
  auto fitted = FitClassModel(Texts(), **classes, options);
  ASSERT_TRUE(fitted) << fitted.error();
  const ClassModel& model = fitted->model;
  EXPECT_EQ(model.loss(), Loss::kLogistic);
  const std::size_t m = static_cast<std::size_t>(model.vocabulary().size());
  for (int c = 0; c < 3; ++c) {
    const std::vector<double> theta = IndicatorFit(labels, model.classes()[c], options);
    ASSERT_EQ(theta.size(), m + 1);
    double largest = 0;
    for (const double t : theta) largest = std::max(largest, std::abs(t));
    for (std::size_t j = 0; j <= m; ++j) {
      EXPECT_NEAR(model.theta()[static_cast<std::size_t>(c) * (m + 1) + j], theta[j],
                  1e-3 * largest)
          << "class " << c << " parameter " << j;
    }
  }
  EXPECT_EQ(fitted->report.trainAccuracy, 1.0);
  const std::string report = FormatClassReport(fitted->report);
  EXPECT_NE(report.find("\nloss\tlogistic (one-vs-rest)\n"), std::string::npos) << report;
  modelfile::Provenance provenance;
  provenance.documents = 24;
  provenance.labels = {24, 5, 2, 9};
  const std::string bytes = EncodeClassModelFile(model, provenance);
  auto header = modelfile::PeekHeader(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->value("loss", ""), "logistic");
  auto decoded = DecodeClassModelFile(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->model.loss(), Loss::kLogistic);
  EXPECT_EQ(EncodeClassModelFile(decoded->model, decoded->provenance), bytes);
}

// A class of one document gets a note; the cross-validated λ is one of the
// grid's, chosen by accuracy.
TEST(ClassFit, NotesALoneDocumentAndChoosesLambdaByAccuracy) {
  std::vector<double> labels = Labels(0, 1, 2);
  labels[5] = 3;
  FitOptions options;
  const auto classes = ChooseClasses(labels, options);
  ASSERT_TRUE(classes && *classes);
  auto fitted = FitClassModel(Texts(), **classes, options);
  ASSERT_TRUE(fitted) << fitted.error();
  const ClassFitReport& r = fitted->report;
  ASSERT_EQ(r.common.notes.size(), 1u);
  EXPECT_NE(r.common.notes[0].find("class 3 has one training document"), std::string::npos);
  ASSERT_FALSE(r.curve.empty());
  EXPECT_TRUE(r.common.lambdaChosen);
  for (const ridge::ClassCurvePoint& p : r.curve) {
    EXPECT_LE(p.accuracy, r.curve[r.chosen].accuracy);
  }
  EXPECT_EQ(r.cvAccuracy, r.curve[r.chosen].accuracy);
}

// A grid whose smallest λ is best (far too large for these texts): the
// walk goes on below it, and the report says so.
TEST(ClassFit, WalksPastTheGridsSmallEnd) {
  FitOptions options;
  options.grid = {.low = 3, .high = 3.5, .steps = 2};
  const auto classes = ChooseClasses(Labels(0, 1, 2), options);
  ASSERT_TRUE(classes && *classes);
  auto fitted = FitClassModel(Texts(), **classes, options);
  ASSERT_TRUE(fitted) << fitted.error();
  const ClassFitReport& r = fitted->report;
  EXPECT_EQ(r.common.edge.side, ridge::Edge::Side::kBelow);
  ASSERT_GE(r.common.edge.added, 1u);
  ASSERT_EQ(r.curve.size(), 2 + r.common.edge.added);
  EXPECT_GE(r.chosen, 2u);
  EXPECT_LT(r.curve[2].lambda, r.curve[1].lambda);
  EXPECT_EQ(r.common.lambda, r.curve[r.chosen].lambda);
  for (const ridge::ClassCurvePoint& p : r.curve) EXPECT_LE(p.accuracy, r.curve[r.chosen].accuracy);
  EXPECT_NE(FormatClassReport(r).find("\nlambda_edge\tthe grid's smallest lambda was best: "),
            std::string::npos);
}

modelfile::Provenance SomeProvenance() {
  modelfile::Provenance p;
  p.documents = 24;
  p.labels = {24, 5, 2, 9};
  p.trainingFile = "t.csv";
  return p;
}

ClassModel Fitted() {
  FitOptions options;
  options.lambda = 0.5;
  const auto classes = ChooseClasses(Labels(2, 5, 9), options);
  auto fitted = FitClassModel(Texts(), **classes, options);
  EXPECT_TRUE(fitted) << fitted.error();
  return std::move(fitted->model);
}

std::string Resigned(std::string bytes) {
  const std::string body = bytes.substr(0, bytes.size() - 32);
  const std::string digest = modelfile::Sha256(body);
  return body + digest;
}

std::string Replaced(std::string bytes, const std::string& from, const std::string& to) {
  const std::size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return bytes;
  bytes.replace(at, from.size(), to);
  return Resigned(bytes);
}

// The file gives back a model that scores every text to the same bits and
// encodes to the same bytes; a reader of the terms kind without classes
// refuses it rather than misread it.
TEST(ClassModelFile, RoundTripAndTheOldReadersRefusal) {
  ClassModel model = Fitted();
  const std::string bytes = EncodeClassModelFile(model, SomeProvenance());
  auto header = modelfile::PeekHeader(bytes);
  ASSERT_TRUE(header);
  EXPECT_TRUE(HasClasses(*header));
  auto decoded = DecodeClassModelFile(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->model.classes(), model.classes());
  EXPECT_EQ(decoded->model.counts(), model.counts());
  std::vector<double> a(3), b(3);
  for (const std::string& text : Texts()) {
    model.Score(text, a);
    decoded->model.Score(text, b);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Bits(a[c]), Bits(b[c]));
  }
  EXPECT_EQ(EncodeClassModelFile(decoded->model, decoded->provenance), bytes);
  EXPECT_EQ(decoded->model.loss(), Loss::kSquared);
  EXPECT_FALSE(header->contains("loss"));
  // Its softmax temperature (fitted on the cross-validated scores) comes
  // back, and so do the probabilities.
  ASSERT_TRUE(model.temperature().has_value());
  EXPECT_EQ(decoded->model.temperature(), model.temperature());
  // A file without one, as files were before temperatures: read, and its
  // probabilities the scores kept at or above the floor over their sum.
  model.SetTemperature(std::nullopt);
  auto old = DecodeClassModelFile(EncodeClassModelFile(model, SomeProvenance()));
  ASSERT_TRUE(old) << old.error();
  EXPECT_FALSE(old->model.temperature().has_value());
  const std::vector<double> scores = {0.5, 0.5, -1};
  std::vector<double> p(3);
  old->model.Probabilities(scores, p);
  EXPECT_DOUBLE_EQ(p[0], 0.5 / (1 + kClassProbabilityFloor));
  EXPECT_FALSE(DecodeTermsModelFile(bytes));
}

// Damaged or inconsistent files are refused, saying why.
TEST(ClassModelFile, RefusesDamagedAndInconsistentFiles) {
  ClassModel model = Fitted();
  const std::string bytes = EncodeClassModelFile(model, SomeProvenance());
  // The temperature field, and another value in its place (padded with
  // spaces to the same length, as the other cases keep theirs).
  const std::size_t t = bytes.find("\"temperature\":");
  ASSERT_NE(t, std::string::npos);
  const std::string temperature = bytes.substr(t, bytes.find(',', t) - t);
  const auto temperatureOf = [&](std::string value) {
    value = "\"temperature\":" + value;
    return Replaced(bytes, temperature,
                    value + std::string(temperature.size() - value.size(), ' '));
  };
  model.SetLoss(Loss::kLogistic);
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 1;
  const struct {
    std::string bytes;
    const char* says;
  } cases[] = {
      {flipped, "checksum"},
      {bytes.substr(0, bytes.size() - 9), ""},
      {Replaced(bytes, "\"classes\":3", "\"classes\":1"), "classes are out of range"},
      {Replaced(bytes, "\"classes\":3", "\"classes\":4"), "class_counts"},
      {Replaced(bytes, "[8,8,8]", "\"8,8,8\""), "class_counts"},
      {Replaced(bytes, "\"class_counts\"", "\"class_kounts\""), "class_counts"},
      {Replaced(bytes, "\"components\":0", "\"components\":2"), "components"},
      {temperatureOf("-1"), "temperature"},
      {temperatureOf("0"), "temperature"},
      {temperatureOf("\"1\""), "temperature"},
      {EncodeClassModelFile(model, SomeProvenance()), "temperature"},  // beside the logistic loss
  };
  for (const auto& c : cases) {
    auto decoded = DecodeClassModelFile(c.bytes);
    ASSERT_FALSE(decoded) << c.says;
    EXPECT_NE(decoded.error().find(c.says), std::string::npos) << decoded.error();
  }
  // Class values out of order: the first and last of the classes array
  // swapped in place.
  const std::string key = "\"classes\":{\"offset\":";
  const std::size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::size_t offset = std::stoul(bytes.substr(at + key.size()));
  std::string swapped = bytes;
  for (std::size_t i = 0; i < 8; ++i) std::swap(swapped[offset + i], swapped[offset + 16 + i]);
  auto decoded = DecodeClassModelFile(Resigned(swapped));
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("ascending"), std::string::npos) << decoded.error();
}

}  // namespace
}  // namespace termmodel

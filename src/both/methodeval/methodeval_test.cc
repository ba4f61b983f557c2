#include "both/methodeval/methodeval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/fileio/fileio.h"
#include "base/numtext/format_float.h"
#include "evaluation/metrics.h"
#include "termmodel/model/class_fit.h"
#include "testing/scratch_dir.h"
#include "trainer/scoring/settled.h"

namespace methodeval {
namespace {

const std::string kExamples = TRC_SOURCE_DIR "/examples/data/pair_output_1.csv";

MethodOptions Options(bool trainer, bool train, Split split = {}) {
  MethodOptions options;
  options.trainingFile = kExamples;
  options.split = split;
  if (trainer) options.trainer = TrainerMethod{training::Settings().components, {}};
  if (train) {
    termmodel::FitOptions fit;
    fit.lambda = 1;
    options.train = fit;
  }
  return options;
}

std::vector<std::string> Names(const Outcome& outcome) {
  std::vector<std::string> names;
  for (const auto& m : outcome.methods) names.push_back(m.name);
  return names;
}

// Each method alone and both together, on one split: the same documents,
// and each method's scores the same whether it runs alone or beside the
// other.
TEST(EvaluateMethod, BothMethodsScoreTheSameSplitAsEachAlone) {
  auto trainer = EvaluateMethod(Options(true, false));
  auto train = EvaluateMethod(Options(false, true));
  auto both = EvaluateMethod(Options(true, true));
  ASSERT_TRUE(trainer) << trainer.error();
  ASSERT_TRUE(train) << train.error();
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(Names(*trainer), std::vector<std::string>{"trainer"});
  EXPECT_EQ(Names(*train), std::vector<std::string>{"train"});
  EXPECT_EQ(Names(*both), (std::vector<std::string>{"trainer", "train"}));
  for (const Outcome* o : {&*trainer, &*train, &*both}) {
    EXPECT_EQ(o->records, 80u);
    EXPECT_EQ(o->description, "held out 80 of 400 records (20 %) from " + kExamples + ", seed 1");
    EXPECT_EQ(o->truth, trainer->truth);
    EXPECT_EQ(o->meanBaseline, trainer->meanBaseline);
    EXPECT_EQ(o->majorityBaseline, trainer->majorityBaseline);
    for (const auto& m : o->methods) {
      EXPECT_EQ(m.status, Status::kOk) << m.note;
      EXPECT_EQ(m.scores.size(), 80u);
    }
  }
  EXPECT_EQ(both->methods[0].scores, trainer->methods[0].scores);
  EXPECT_EQ(both->methods[1].scores, train->methods[0].scores);
  EXPECT_EQ(both->methods[0].largestWeight, trainer->methods[0].largestWeight);
  // Only the trainer's method has a whole-file verdict.
  EXPECT_EQ(trainer->wholeFile, stability::Verdict::kWillSettle);
  EXPECT_FALSE(train->wholeFile);
  // Both methods learn something the mean does not.
  for (const auto& m : both->methods) {
    auto model = evaluation::Regression(both->truth, m.scores);
    auto base = evaluation::Regression(both->truth, both->meanBaseline);
    EXPECT_LT(*model->rmse, *base->rmse) << m.name;
  }
}

// Cross-validation tests every document once, against the baselines of the
// other folds' labels.
TEST(EvaluateMethod, FoldsTestEveryDocumentOnce) {
  auto outcome = EvaluateMethod(Options(true, false, Split{0.2, 4, 3}));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->records, 400u);
  EXPECT_EQ(outcome->description, "4-fold cross-validation on " + kExamples + ", seed 3");
  ASSERT_EQ(outcome->truth.size(), 400u);
  ASSERT_EQ(outcome->methods[0].scores.size(), 400u);
  const double ones =
      static_cast<double>(std::count(outcome->truth.begin(), outcome->truth.end(), 1.0));
  // Each fold's mean baseline is its training labels' mean, so over the
  // folds they average to the whole file's mean.
  double meanOfMeans = 0;
  for (std::size_t i = 0; i < 400; i += 100) meanOfMeans += outcome->meanBaseline[i] / 4;
  EXPECT_NEAR(meanOfMeans, ones / 400, 1e-12);
}

TEST(Shuffled, IsAPermutationFixedByTheSeed) {
  const auto a = Shuffled(50, 7);
  EXPECT_EQ(a, Shuffled(50, 7));
  EXPECT_NE(a, Shuffled(50, 8));
  auto sorted = a;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
}

class EvaluateSmallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scratch = trc_testing::ScratchDir::Create("trc_methodeval");
    ASSERT_TRUE(scratch) << scratch.error();
    scratch_.emplace(std::move(*scratch));
  }
  MethodOptions Write(const std::string& content, bool trainer, bool train, Split split = {}) {
    EXPECT_TRUE(scratch_->Write("train.csv", content));
    MethodOptions options = Options(trainer, train, split);
    options.trainingFile = scratch_->Path("train.csv");
    return options;
  }
  std::optional<trc_testing::ScratchDir> scratch_;
};

TEST_F(EvaluateSmallFile, ErrorsEndTheEvaluation) {
  const std::string three = "id,a,b,text,label\n1,x,y,cat dog,1\n2,x,y,dog fish,0\n3,x,y,fish,1\n";
  struct Case {
    const char* name;
    std::string content;
    Split split;
    std::string error;  // after the file's path
  };
  const Case cases[] = {
      {"bad label",
       "id,a,b,text,label\n1,x,y,cat,1\n2,x,y,dog,yes\n",
       {},
       ": record on line 3: parsing label \"yes\": invalid syntax"},
      {"too few fields", "id,a,b,text\n1,x,y,cat\n", {}, ": its records have 4 fields"},
      {"nothing to train on", three, Split{0.9, 0, 1},
       " (3 records): choose another --holdout or fewer --folds"},
      {"nothing to test", three, Split{0.2, 4, 1}, " (3 records): choose another --holdout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool train : {false, true}) {
      auto outcome = EvaluateMethod(Write(c.content, !train, train, c.split));
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().find(scratch_->Path("train.csv") + c.error), std::string::npos)
          << outcome.error();
    }
  }
}

// Ten documents, each with words of its own, labelled by `label(d)`.
std::string TenDocuments(double (*label)(int)) {
  std::string csv = "id,a,b,text,label\n";
  const char* words[] = {"apple", "birch", "cedar", "daisy", "elm",
                         "fern",  "gorse", "hazel", "iris",  "juniper"};
  for (int d = 0; d < 10; ++d) {
    csv += std::to_string(d) + ",x,y," + words[d] + " " + words[(d + 3) % 10] + "," +
           std::to_string(static_cast<int>(label(d))) + "\n";
  }
  return csv;
}

// Against the definition of the split: position i of the seeded shuffle is
// held out when i < ceil(holdout·n), or in fold i mod k; every part tests its
// documents in file order, and its baselines come from the labels of the
// documents it trained on, never from those it tests.
TEST_F(EvaluateSmallFile, PartsFollowTheSeededShuffleAndBaselinesTheTrainingLabels) {
  // Labels 1 … 10 name their documents; binary labels give the majority
  // class a say.
  const auto distinct = [](int d) { return d + 1.0; };
  const auto binary = [](int d) { return d % 3 == 0 || d == 4 ? 1.0 : 0.0; };
  const struct {
    const char* name;
    double (*label)(int);
    Split split;
    std::size_t records;
  } cases[] = {
      {"held out 20 %", distinct, Split{0.2, 0, 1}, 2},
      {"held out 35 %: the share rounds up", distinct, Split{0.35, 0, 5}, 4},
      {"held out 5 %: one record", distinct, Split{0.05, 0, 3}, 1},
      {"3 folds", distinct, Split{0.2, 3, 2}, 10},
      {"4 folds", distinct, Split{0.2, 4, 9}, 10},
      {"binary, held out 30 %", binary, Split{0.3, 0, 4}, 3},
      {"binary, 2 folds", binary, Split{0.2, 2, 6}, 10},
      {"binary, 5 folds", binary, Split{0.2, 5, 1}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Labels 1 … 10 would be classes by default: here they are values.
    MethodOptions options = Write(TenDocuments(c.label), false, true, c.split);
    options.train->classes = termmodel::ClassMode::kValues;
    auto outcome = EvaluateMethod(options);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->records, c.records);
    const std::vector<std::size_t> order = Shuffled(10, c.split.seed);
    const int parts = c.split.folds >= 2 ? c.split.folds : 1;
    std::vector<double> truth, mean, majority;
    for (int p = 0; p < parts; ++p) {
      std::vector<bool> tested(10, false);
      for (std::size_t i = 0; i < 10; ++i) {
        tested[order[i]] = c.split.folds >= 2 ? static_cast<int>(i) % parts == p : i < c.records;
      }
      double sum = 0, trained = 0, ones = 0;
      for (int d = 0; d < 10; ++d) {
        if (tested[d]) continue;
        sum += c.label(d);
        trained += 1;
        ones += c.label(d) == 1 ? 1 : 0;
      }
      for (int d = 0; d < 10; ++d) {
        if (!tested[d]) continue;
        truth.push_back(c.label(d));
        mean.push_back(sum / trained);
        majority.push_back(2 * ones > trained ? 1 : 0);
      }
    }
    EXPECT_EQ(outcome->truth, truth);
    EXPECT_EQ(outcome->meanBaseline, mean);
    EXPECT_EQ(outcome->majorityBaseline, majority);
    ASSERT_EQ(outcome->methods.size(), 1u);
    EXPECT_EQ(outcome->methods[0].scores.size(), c.records);
  }
  // Another seed, other folds.
  auto seed1 = EvaluateMethod(Write(TenDocuments(distinct), false, true, Split{0.2, 3, 1}));
  auto seed2 = EvaluateMethod(Write(TenDocuments(distinct), false, true, Split{0.2, 3, 2}));
  ASSERT_TRUE(seed1 && seed2);
  EXPECT_NE(seed1->truth, seed2->truth);
}

// Labels that are classes (three topics labelled 0, 4 and 7, and one
// document labelled 9) are fitted as train fits them, one-vs-rest on each
// part: the held-out documents get the predicted class of a class model
// fitted on the others alone, and the baseline the most frequent class of
// those; a class missing from a part's training documents is still one of
// the outcome's classes. The trainer's method beside classes is refused;
// --no-classes fits values.
TEST_F(EvaluateSmallFile, ClassesAreFittedOnEachPartAsTrainFitsThem) {
  const char* topics[3] = {"red apple pie", "blue ocean waves", "green forest tree"};
  const char* extra[4] = {"sweet", "deep", "tall", "cold"};
  const double classOf[3] = {0, 4, 7};
  std::string csv = "id,a,b,text,label\n";
  std::vector<std::string> texts;
  std::vector<double> labels;
  for (int d = 0; d < 36; ++d) {
    texts.push_back(std::string(topics[d % 3]) + " " + extra[d / 3 % 4]);
    labels.push_back(classOf[d % 3]);
  }
  texts.emplace_back("an odd one");
  labels.push_back(9);
  for (std::size_t d = 0; d < texts.size(); ++d) {
    csv += std::to_string(d) + ",x,y," + texts[d] + "," + numtext::FormatShortest(labels[d]) + "\n";
  }
  const std::size_t n = texts.size();
  for (const Split split : {Split{0.2, 0, 1}, Split{0.2, 3, 5}}) {
    SCOPED_TRACE(split.folds);
    auto outcome = EvaluateMethod(Write(csv, false, true, split));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->classes, (std::vector<double>{0, 4, 7, 9}));
    ASSERT_EQ(outcome->methods.size(), 1u);
    const MethodResult& m = outcome->methods[0];
    ASSERT_EQ(m.status, Status::kOk) << m.note;
    const std::vector<std::size_t> order = Shuffled(n, split.seed);
    const int parts = split.folds >= 2 ? split.folds : 1;
    const auto held = static_cast<std::size_t>(std::ceil(0.2 * static_cast<double>(n)));
    std::vector<double> truth, predicted, majority;
    for (int p = 0; p < parts; ++p) {
      std::vector<bool> tested(n, false);
      for (std::size_t i = 0; i < n; ++i) {
        tested[order[i]] = parts > 1 ? static_cast<int>(i) % parts == p : i < held;
      }
      textarena::Arena trainTexts;
      std::vector<double> trainLabels;
      std::map<double, int> count;
      for (std::size_t d = 0; d < n; ++d) {
        if (tested[d]) continue;
        trainTexts.Add(texts[d]);
        trainLabels.push_back(labels[d]);
        ++count[labels[d]];
      }
      termmodel::FitOptions fit;
      fit.lambda = 1;
      fit.classes = termmodel::ClassMode::kClasses;
      auto classes = termmodel::ChooseClasses(trainLabels, fit);
      ASSERT_TRUE(classes && *classes);
      auto fitted = termmodel::FitClassModel(trainTexts, **classes, fit);
      ASSERT_TRUE(fitted) << fitted.error().message;
      double most = count.begin()->first;
      for (const auto& [value, c] : count) {
        if (c > count[most]) most = value;
      }
      std::vector<double> scores(fitted->model.classes().size());
      for (std::size_t d = 0; d < n; ++d) {
        if (!tested[d]) continue;
        truth.push_back(labels[d]);
        fitted->model.Score(texts[d], scores);
        predicted.push_back(fitted->model.classes()[std::max_element(scores.begin(), scores.end()) -
                                                    scores.begin()]);
        majority.push_back(most);
      }
    }
    EXPECT_EQ(outcome->truth, truth);
    EXPECT_EQ(m.scores, predicted);
    EXPECT_EQ(outcome->majorityBaseline, majority);
    // The topics are told apart.
    std::size_t right = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) right += truth[i] == m.scores[i];
    EXPECT_GE(right + 1, truth.size());
  }

  auto both = EvaluateMethod(Write(csv, true, true));
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().find("--method both: the exact fitter takes the labels as 4 classes (a "
                              "few whole numbers), but the trainer's method fits one real value"),
            std::string::npos)
      << both.error();
  MethodOptions values = Write(csv, true, true);
  values.train->classes = termmodel::ClassMode::kValues;
  auto regressed = EvaluateMethod(values);
  ASSERT_TRUE(regressed) << regressed.error();
  EXPECT_TRUE(regressed->classes.empty());
  EXPECT_EQ(regressed->methods.size(), 2u);
}

// A part whose labels the trainer diverges on is a status with a note, and a
// part the exact fitter refuses (here for its λ) one with its own; neither
// is an error.
TEST_F(EvaluateSmallFile, MethodsThatCannotFitAPartAreAStatus) {
  MethodOptions options = Write(
      "id,a,b,text,label\n1,x,y,cat dog,1.7e308\n2,x,y,dog fish,-1.7e308\n3,x,y,fish cat,1.7e308\n"
      "4,x,y,cat bird,1.7e308\n5,x,y,bird dog,1\n",
      true, true, Split{0.2, 2, 1});
  options.train->lambda = 0;
  options.train->classes = termmodel::ClassMode::kValues;  // three whole numbers
  auto outcome = EvaluateMethod(options);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->methods.size(), 2u);
  EXPECT_EQ(outcome->methods[0].status, Status::kDiverged);
  EXPECT_EQ(outcome->methods[0].note.rfind("training diverged: ", 0), 0u)
      << outcome->methods[0].note;
  EXPECT_EQ(outcome->methods[1].status, Status::kFitFailed);
  EXPECT_EQ(outcome->methods[1].note,
            "the exact fitter failed: lambda must be a finite number above 0, or auto, not 0");
  EXPECT_EQ(outcome->records, 5u);

  // 100 short documents, ten of which repeat a rare word 21 times: trained on
  // 99 of them, the trainer's passes end without overflow but with weights
  // near 1e+46, which is a status too; the exact fitter settles beside it.
  std::string zebras = "id,a,b,text,label\n";
  for (int d = 0; d < 100; ++d) {
    std::string text = "word" + std::string(1, static_cast<char>('a' + d % 26)) + "x";
    for (int r = 0; d < 10 && r < 21; ++r) text += " zebra";
    zebras += std::to_string(d) + ",,," + text + "," + std::to_string(d % 3 == 0) + "\n";
  }
  auto huge = EvaluateMethod(Write(zebras, true, true, Split{0.01, 0, 1}));
  ASSERT_TRUE(huge) << huge.error();
  ASSERT_EQ(huge->methods.size(), 2u);
  const MethodResult& trainer = huge->methods[0];
  EXPECT_EQ(trainer.status, Status::kHugeWeights);
  EXPECT_GT(trainer.largestWeight, scoring::HugeWeightLimit(1, 99));
  EXPECT_EQ(trainer.note.rfind("the model's weights are huge (largest |θ| ", 0), 0u)
      << trainer.note;
  EXPECT_EQ(trainer.scores.size(), 1u);
  EXPECT_EQ(huge->methods[1].status, Status::kOk) << huge->methods[1].note;
  EXPECT_LT(huge->methods[1].largestWeight, 10);
  EXPECT_EQ(StatusName(Status::kDiverged), "diverged");
  EXPECT_EQ(StatusName(Status::kHugeWeights), "huge-weights");
}

// A trained model judged on a labelled file through its scoring function.
TEST_F(EvaluateSmallFile, FileOfLabelledDocuments) {
  const TrainedModel model{"the model in m",
                           [](std::string_view text) { return text == "good" ? 0.9 : 0.2; },
                           scoring::SummariseLabels(std::vector<double>{1, 1, 0}),
                           3.5,
                           {}};
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"scored", "id,a,b,text,label\n1,x,y,good,1\n2,x,y,bad,0\n3,x,y,good,0\n", ""},
      {"bad label", "id,a,b,text,label\n1,x,y,good,1\n2,x,y,bad,no\n",
       "docs.csv: record on line 3: parsing label \"no\": invalid syntax"},
      {"no record", "", "docs.csv holds no record: there is nothing to evaluate"},
      {"no label field", "id,a,b,text\n1,x,y,good\n", "docs.csv: its records have 4 fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(scratch_->Write("docs.csv", c.content));
    auto input = trainingfile::DocumentReader::Open(scratch_->Path("docs.csv"), true);
    ASSERT_TRUE(input) << input.error();
    auto outcome = EvaluateFile(*input, model);
    if (!c.error.empty()) {
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().find(c.error), std::string::npos) << outcome.error();
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->description, "the model in m on " + scratch_->Path("docs.csv"));
    EXPECT_EQ(outcome->records, 3u);
    EXPECT_EQ(outcome->truth, (std::vector<double>{1, 0, 0}));
    ASSERT_EQ(outcome->methods.size(), 1u);
    EXPECT_EQ(outcome->methods[0].scores, (std::vector<double>{0.9, 0.2, 0.9}));
    EXPECT_EQ(outcome->methods[0].largestWeight, 3.5);
    EXPECT_EQ(outcome->meanBaseline, (std::vector<double>(3, 2.0 / 3)));
    EXPECT_EQ(outcome->majorityBaseline, (std::vector<double>(3, 1.0)));
    EXPECT_FALSE(outcome->wholeFile);
  }
}

}  // namespace
}  // namespace methodeval

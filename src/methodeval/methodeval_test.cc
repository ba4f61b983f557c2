/*
 * Checks method evaluation end to end on real files. The first tests run the 400-record example
 * corpus through a held-out split and through folds. The fixture's tests then write small CSV
 * files to a scratch folder, to tell apart errors that end an evaluation, statuses that belong to
 * one method, and the scoring of a labelled file by a model that is already trained.
 */
#include "methodeval/methodeval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "evaluation/metrics.h"
#include "fileio/fileio.h"
#include "testing/scratch_dir.h"

namespace methodeval {
namespace {

const std::string kExamples = TRC_SOURCE_DIR "/examples/data/pair_output_1.csv";

// Each flag fills one of the two optional methods, and a method left empty does not appear in the
// outcome. The default split is the 20 % hold-out with seed 1 that the first test reads back from
// the description.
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

// Keeps the outcome's order, so comparing with a list also fixes that the trainer comes before
// train.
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
  // The truth and both baselines depend on the split alone, so they must be equal in all three
  // outcomes; 80 is 20 % of the 400 records.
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
  // Exact equality, with no tolerance: running beside the other method may not change a single
  // score. The train method is at index 1 when both run but at index 0 alone.
  EXPECT_EQ(both->methods[0].scores, trainer->methods[0].scores);
  EXPECT_EQ(both->methods[1].scores, train->methods[0].scores);
  EXPECT_EQ(both->methods[0].largestWeight, trainer->methods[0].largestWeight);
  // Only the trainer's method has a whole-file verdict.
  EXPECT_EQ(trainer->wholeFile, stability::Verdict::kWillSettle);
  EXPECT_FALSE(train->wholeFile);
  // Both methods learn something the mean does not.
  for (const auto& m : both->methods) {
    // The comparison is strict, so a method that merely repeated the mean baseline would tie with
    // it and fail.
    auto model = evaluation::Regression(both->truth, m.scores);
    auto base = evaluation::Regression(both->truth, both->meanBaseline);
    EXPECT_LT(*model->rmse, *base->rmse) << m.name;
  }
}

// Cross-validation tests every document once, against the baselines of the
// other folds' labels.
TEST(EvaluateMethod, FoldsTestEveryDocumentOnce) {
  // The split's values are the held-out share, the number of folds and the seed. With 4 folds the
  // share of 0.2 plays no part: all 400 records are tested, not 80.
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
  // The outcome lists the folds one after another, 100 documents each, so indices 0, 100, 200 and
  // 300 read one baseline per fold. With K ones in the file and k in a fold, that fold's mean is
  // (K - k) / 300; the four sum to 3K / 300, and a quarter of that is K / 400.
  for (std::size_t i = 0; i < 400; i += 100) meanOfMeans += outcome->meanBaseline[i] / 4;
  EXPECT_NEAR(meanOfMeans, ones / 400, 1e-12);
}

// Once sorted, the values must be 0, 1, 2 and so on, which rules out a repeated or skipped index.
TEST(Shuffled, IsAPermutationFixedByTheSeed) {
  const auto a = Shuffled(50, 7);
  EXPECT_EQ(a, Shuffled(50, 7));
  EXPECT_NE(a, Shuffled(50, 8));
  auto sorted = a;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
}

// Gives each test a scratch folder of its own. The folder is held in an optional because it is
// created in SetUp, where a failure can stop the test with its message.
class EvaluateSmallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scratch = trc_testing::ScratchDir::Create("trc_methodeval");
    ASSERT_TRUE(scratch) << scratch.error();
    scratch_.emplace(std::move(*scratch));
  }
  // Every call writes the same train.csv, so the returned options have to be evaluated before the
  // next call. EXPECT is used because ASSERT cannot return from a function that has a result.
  MethodOptions Write(const std::string& content, bool trainer, bool train, Split split = {}) {
    EXPECT_TRUE(scratch_->Write("train.csv", content));
    MethodOptions options = Options(trainer, train, split);
    options.trainingFile = scratch_->Path("train.csv");
    return options;
  }
  std::optional<trc_testing::ScratchDir> scratch_;
};

// Each case runs once with only the trainer and once with only train. Both must give the same
// error, as it comes from the file or the split and not from the method.
TEST_F(EvaluateSmallFile, ErrorsEndTheEvaluation) {
  const std::string three = "id,a,b,text,label\n1,x,y,cat dog,1\n2,x,y,dog fish,0\n3,x,y,fish,1\n";
  struct Case {
    const char* name;
    std::string content;
    Split split;
    std::string error;  // after the file's path
  };
  // Holding out 0.9 of three records leaves none to train on. Spreading three records over 4 folds
  // leaves at least one fold with nothing to test.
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
      // Searches for the path followed by the error, so the test does not fix what words come
      // before the path.
      EXPECT_NE(outcome.error().find(scratch_->Path("train.csv") + c.error), std::string::npos)
          << outcome.error();
    }
  }
}

// A part whose labels the trainer diverges on is a status with a note, and the
// exact fitter refuses it with its own; neither is an error.
TEST_F(EvaluateSmallFile, MethodsThatCannotFitAPartAreAStatus) {
  // The labels of 1e300 are finite, but their squares pass the largest double, about 1.8e308. The
  // label "inf" is accepted when the file is read, unlike "yes" in the test above, so the trouble
  // shows only while fitting.
  auto outcome = EvaluateMethod(
      Write("id,a,b,text,label\n1,x,y,cat dog,1e300\n2,x,y,dog fish,-1e300\n3,x,y,fish cat,1e300\n"
            "4,x,y,cat bird,inf\n5,x,y,bird dog,1\n",
            true, true, Split{0.2, 2, 1}));
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->methods.size(), 2u);
  EXPECT_EQ(outcome->methods[0].status, Status::kDiverged);
  // Finding the text at position 0 makes this a prefix test; the rest of the note is left open.
  EXPECT_EQ(outcome->methods[0].note.rfind("training diverged: ", 0), 0u)
      << outcome->methods[0].note;
  EXPECT_EQ(outcome->methods[1].status, Status::kFitFailed);
  EXPECT_EQ(outcome->records, 5u);
  EXPECT_EQ(StatusName(Status::kDiverged), "diverged");
  EXPECT_EQ(StatusName(Status::kHugeWeights), "huge-weights");
}

// A trained model judged on a labelled file through its scoring function.
TEST_F(EvaluateSmallFile, FileOfLabelledDocuments) {
  // The model's training labels 1, 1, 0 have mean 2/3 and majority 1, while the scored file's
  // labels 1, 0, 0 would give 1/3 and 0. The baselines expected below therefore show that they
  // come from the model's labels, not from the file's.
  const TrainedModel model{"the model in m",
                           [](std::string_view text) { return text == "good" ? 0.9 : 0.2; },
                           scoring::SummariseLabels(std::vector<double>{1, 1, 0}), 3.5};
  struct Case {
    const char* name;
    std::string content;
    // Empty for the case that must succeed.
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
    // Opening succeeds even for the empty file and for the one without labels; those errors appear
    // only in EvaluateFile.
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
    // Nothing is trained here, so there is no verdict on a whole training file.
    EXPECT_FALSE(outcome->wholeFile);
  }
}

}  // namespace
}  // namespace methodeval

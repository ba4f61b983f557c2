#include "trainer/scoring/rebuild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/fileio/fileio.h"
#include "testing/held_lock.h"
#include "testing/scratch_dir.h"
#include "trainer/training/stages.h"

namespace scoring {
namespace {

// The labels' summary keeps the baselines: the mean, and the majority class,
// 0 on a tie of 0s and 1s.
TEST(SummariseLabels, MeanMajorityAndScale) {
  const struct {
    const char* name;
    std::vector<double> labels;
    LabelSummary want;
  } cases[] = {
      {"a tie of 0s and 1s", {1, 0, 0, 1}, {4, 0.5, 0, 1}},
      {"more 1s", {1, 0, 1}, {3, 2.0 / 3, 1, 1}},
      {"more 0s", {0, 1, 0}, {3, 1.0 / 3, 0, 1}},
      {"negative labels", {-4, 2}, {2, -1, 0, 4}},
      {"none", {}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LabelSummary got = SummariseLabels(c.labels);
    EXPECT_EQ(got.count, c.want.count);
    EXPECT_EQ(got.mean, c.want.mean);
    EXPECT_EQ(got.majority, c.want.majority);
    EXPECT_EQ(got.largestAbs, c.want.largestAbs);
  }
}

// A directory with the example corpus and the weight files the trainer's
// stages save from it.
class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scratch = trc_testing::ScratchDir::Create("trc_rebuild");
    ASSERT_TRUE(scratch) << scratch.error();
    scratch_.emplace(std::move(*scratch));
    settings_.trainingFile = scratch_->Path("data/pair_output_1.csv");
    settings_.weightFiles.classifier = scratch_->Path("data/clf.weights");
    settings_.weightFiles.tfidf = scratch_->Path("data/tfidf.weights");
    auto example = fileio::ReadWholeFile(TRC_SOURCE_DIR "/examples/data/pair_output_1.csv");
    ASSERT_TRUE(example);
    example_ = *example;
    ASSERT_TRUE(scratch_->Write("data/pair_output_1.csv", example_));
    auto docs = training::ReadTrainingDocuments(settings_.trainingFile);
    ASSERT_TRUE(docs);
    auto trained =
        training::TrainMethod(std::move(docs->texts), std::move(docs->labels), "examples",
                              settings_.components, settings_.classifier, {});
    ASSERT_TRUE(trained);
    ASSERT_TRUE(training::SaveWeights(
        trained->classifier, trained->features.weighting->IdfWeights(), settings_.weightFiles));
  }

  std::optional<trc_testing::ScratchDir> scratch_;
  training::Settings settings_;
  std::string example_;
};

// The same texts with other labels give the same IDF weights and the same
// number of parameters, but not the same θ.
TEST_F(RebuildTest, RefusesWeightsTrainedOnOtherLabels) {
  auto same = RebuildModel(settings_);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->documents, 400);

  const struct {
    const char* name;
    std::string from, to;  // the first label field `from` becomes `to`
  } cases[] = {
      {"one label flipped", ",1\n", ",0\n"},
      {"a label a little off", ",0\n", ",0.0000001\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = example_;
    const std::size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    ASSERT_TRUE(scratch_->Write("data/pair_output_1.csv", changed));
    auto got = RebuildModel(settings_);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(settings_.weightFiles.classifier +
                               " was not trained on the labels of " + settings_.trainingFile),
              std::string::npos)
        << got.error();
    EXPECT_NE(got.error().find("train again on this file"), std::string::npos) << got.error();
  }
}

// The rebuild works on the bytes it is given: what is on disk afterwards does
// not matter, so a caller that hashes the bytes hashes what was rebuilt.
TEST_F(RebuildTest, RebuildsFromTheBytesReadOnce) {
  auto inputs = ReadModelInputs(settings_.trainingFile, settings_.weightFiles);
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_EQ(inputs->training, example_);
  ASSERT_TRUE(scratch_->Write("data/pair_output_1.csv", "id,a,b,text,label\n1,,,other,1\n"));
  auto rebuilt = RebuildModel(settings_, std::move(*inputs));
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(rebuilt->documents, 400);
}

// While the trainer's save holds data/ exclusively, reading waits.
TEST_F(RebuildTest, ReadingWaitsForASaveInProgress) {
  std::expected<ModelInputs, std::string> inputs = std::unexpected("not read");
  auto ended = trc_testing::EndedUnderExclusiveLock(
      scratch_->Path("data"),
      [&] { inputs = ReadModelInputs(settings_.trainingFile, settings_.weightFiles); },
      std::chrono::milliseconds(300));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_FALSE(*ended) << "read under a save's lock";
  EXPECT_TRUE(inputs) << inputs.error();
}

}  // namespace
}  // namespace scoring

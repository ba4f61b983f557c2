/*
 * Runs the training stages on tiny CSV files in a scratch directory. The tests check which kind of
 * error each stage returns and which error comes first, the sizes of the features and parameters
 * that come out, and that saving waits for a lock held on the target directory. The cases are
 * small enough for the vocabulary and the number of components to be counted by hand.
 */
#include "trainer/training/stages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/fileio/fileio.h"
#include "testing/scratch_dir.h"

namespace training {
namespace {

class StagesTest : public ::testing::Test {
 protected:
  // Only the paths are redirected into the scratch directory; the number of components and the
  // classifier settings stay the built-in ones.
  void SetUp() override {
    auto scratch = trc_testing::ScratchDir::Create("trc_stages");
    ASSERT_TRUE(scratch) << scratch.error();
    scratch_.emplace(std::move(*scratch));
    dir_ = scratch_->path();
    settings_.trainingFile = dir_ + "/train.csv";
    settings_.weightFiles.classifier = dir_ + "/clf.weights";
    settings_.weightFiles.tfidf = dir_ + "/tfidf.weights";
  }
  void WriteTraining(const std::string& content) {
    // A failed ASSERT returns from this helper only, and the calling test carries on after it.
    ASSERT_TRUE(fileio::WriteWholeFile(settings_.trainingFile, content, 0644));
  }

  // Optional because the directory is made in SetUp, where a failure can be asserted, and not in a
  // constructor.
  std::optional<trc_testing::ScratchDir> scratch_;
  std::string dir_;
  Settings settings_;
};

TEST_F(StagesTest, ErrorsCarryTheirKindAndTheLabelErrorWaitsForTraining) {
  const struct {
    const char* name;
    std::string csv;
    std::string wantReadError;  // empty: reading succeeds
  } cases[] = {
      {"too few fields", "a,b,c\n1,2,3\n",
       ": its records have 3 fields, but at least 5 are needed"},
      {"no record", "\n\n", " holds no record"},
      {"csv error", "a,b,c,d,e\n1,2,3,\"x,1\n", "parse error on line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTraining(c.csv);
    auto docs = ReadTrainingDocuments(settings_.trainingFile);
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error().kind, StageError::Kind::kFatal);
    // Matched as a substring because the messages may also hold the scratch path, which is not a
    // fixed text.
    EXPECT_NE(docs.error().text.find(c.wantReadError), std::string::npos) << docs.error().text;
  }

  // No counted word and a bad label: the feature stage's error comes first;
  // the label's error is the training stage's.
  WriteTraining("id,a,b,text,label\n1,x,y,the and of,oops\n2,x,y,123,1\n");
  auto docs = ReadTrainingDocuments(settings_.trainingFile);
  ASSERT_TRUE(docs) << docs.error().text;
  ASSERT_TRUE(docs->labels.error);
  EXPECT_NE(docs->labels.error->find("record on line 2: parsing label \"oops\""),
            std::string::npos);
  // The texts are "the and of", all stop words, and "123", which has no letters, so no word is
  // counted and the bad label is not reached.
  auto features = ComputeFeatures(docs->texts, "corpus.csv", settings_.components);
  ASSERT_FALSE(features);
  EXPECT_EQ(features.error().kind, StageError::Kind::kFatal);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(features.error().text.rfind("no text in corpus.csv has a word to count", 0), 0u);

  WriteTraining("id,a,b,text,label\n1,x,y,cat dog,oops\n2,x,y,dog fish,1\n");
  docs = ReadTrainingDocuments(settings_.trainingFile);
  ASSERT_TRUE(docs);
  features = ComputeFeatures(std::move(docs->texts), "corpus.csv", settings_.components,
                             /*keepWeighted=*/true);
  ASSERT_TRUE(features) << features.error().text;
  // Three words (cat, dog, fish) in two documents make a 3 x 2 weighted matrix, which has at most
  // 2 components.
  EXPECT_EQ(features->lsi.rows(), 2);
  EXPECT_EQ(features->weighted.rows(), 3);
  EXPECT_EQ(features->weighted.cols(), 2);
  std::string report;
  auto clf = TrainClassifier(features->lsi, std::move(docs->labels), settings_.classifier,
                             [&](std::string_view text) { report += text; });
  ASSERT_FALSE(clf);
  EXPECT_NE(clf.error().text.find("parsing label \"oops\""), std::string::npos);
  EXPECT_EQ(report, "");  // nothing trained, nothing reported
}

TEST_F(StagesTest, TrainMethodComposesTheStagesWithTheirErrorKinds) {
  // Four words in three documents allow 3 components, so asking for 5 gives 3 and asking for 1
  // gives 1. The label "inf" does parse, so that case gets past reading and fails only in
  // training, with kTraining instead of kFatal.
  const struct {
    const char* name;
    std::string csv;
    int components;
    std::optional<StageError::Kind> wantError;
    int64_t wantComponents;
  } cases[] = {
      {"trains", "id,a,b,text,label\n1,x,y,cat dog,0\n2,x,y,dog fish,1\n3,x,y,fish bird,1\n", 5,
       std::nullopt, 3},
      {"keeps the components asked for",
       "id,a,b,text,label\n1,x,y,cat dog,0\n2,x,y,dog fish,1\n3,x,y,fish bird,1\n", 1, std::nullopt,
       1},
      {"bad label", "id,a,b,text,label\n1,x,y,cat dog,oops\n2,x,y,dog fish,1\n", 5,
       StageError::Kind::kFatal, 0},
      {"no counted word", "id,a,b,text,label\n1,x,y,the,0\n2,x,y,of,1\n", 5,
       StageError::Kind::kFatal, 0},
      {"diverges", "id,a,b,text,label\n1,x,y,cat dog,inf\n2,x,y,dog fish,1\n", 5,
       StageError::Kind::kTraining, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTraining(c.csv);
    auto docs = ReadTrainingDocuments(settings_.trainingFile);
    // Holds for the bad label too, since reading keeps that error inside the labels.
    ASSERT_TRUE(docs);
    auto trained = TrainMethod(std::move(docs->texts), std::move(docs->labels), "corpus.csv",
                               c.components, settings_.classifier, {});
    if (c.wantError) {
      ASSERT_FALSE(trained);
      EXPECT_EQ(trained.error().kind, *c.wantError) << trained.error().text;
    } else {
      ASSERT_TRUE(trained) << trained.error().text;
      EXPECT_EQ(trained->features.lsi.rows(), c.wantComponents);
      // One weight per component, plus one for the bias.
      EXPECT_EQ(trained->classifier.Parameters().size(),
                static_cast<std::size_t>(c.wantComponents + 1));
    }
  }
}

TEST_F(StagesTest, SavingWaitsForAnotherRunsLockOnTheDirectory) {
  WriteTraining("id,a,b,text,label\n1,x,y,cat dog,0\n2,x,y,dog fish,1\n");
  auto docs = ReadTrainingDocuments(settings_.trainingFile);
  ASSERT_TRUE(docs);
  auto features = ComputeFeatures(std::move(docs->texts), "corpus.csv", settings_.components);
  ASSERT_TRUE(features);
  auto clf = TrainClassifier(features->lsi, std::move(docs->labels), settings_.classifier, {});
  ASSERT_TRUE(clf) << clf.error().text;

  // flock locks belong to an open file description, so a lock taken through this descriptor blocks
  // a separate open of the same directory even within one process.
  const int held = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Starts as an error, so the final check passes only if the thread really stored a result.
  StageResult<void> saved = std::unexpected(StageError{StageError::Kind::kFatal, "not run"});
  std::thread saver(
      [&] { saved = SaveWeights(*clf, features->weighting->IdfWeights(), settings_.weightFiles); });
  // Gives a save that ignored the lock time to create the file. A slow machine cannot cause a
  // false failure, since a save that waits creates nothing before the unlock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // EXPECT, so that a failure still goes on to unlock and join: destroying a joinable std::thread
  // ends the process.
  EXPECT_FALSE(std::filesystem::exists(settings_.weightFiles.classifier))
      << "saved under another's lock";
  ASSERT_EQ(flock(held, LOCK_UN), 0);
  // `saved` is written by the other thread, so it may be read only after the join.
  saver.join();
  close(held);
  ASSERT_TRUE(saved) << saved.error().text;
  // 24 fixed bytes plus 8 for each of the three words cat, dog and fish: 48 in all.
  EXPECT_EQ(std::filesystem::file_size(settings_.weightFiles.tfidf), 24u + 8u * 3u);
}

}  // namespace
}  // namespace training

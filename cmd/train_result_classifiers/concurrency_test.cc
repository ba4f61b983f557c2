// Two training runs at once in one directory, on different training files:
// whatever the interleaving, the pair of weight files left on disk is one
// run's complete pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/scratch_dir.h"

namespace {

// A training file of `docs` documents over `terms` distinct made-up words:
// many terms make saving a long run of small writes, and few documents keep
// the factorisation short.
std::string Corpus(int docs, int terms, unsigned seed) {
  std::mt19937 random(seed);
  std::string csv = "id,a,b,text,label\n";
  for (int d = 0; d < docs; ++d) {
    std::string text;
    for (int w = 0; w < terms / docs + 5; ++w) {
      unsigned v = static_cast<unsigned>(d * (terms / docs) + w) % static_cast<unsigned>(terms) + 1;
      text += " q";
      for (; v > 0; v /= 20) text += static_cast<char>('a' + v % 20);
    }
    csv += std::to_string(d) + ",,," + text + "," + std::to_string(random() % 2) + "\n";
  }
  return csv;
}

struct Pair {
  std::string clf;
  std::string tfidf;
  bool operator==(const Pair&) const = default;
};

TEST(ConcurrentRuns, LeaveOneRunsCompletePair) {
  auto scratch = trc_testing::ScratchDir::Create("trc_concurrent");
  ASSERT_TRUE(scratch) << scratch.error();
  const trc_testing::ScratchDir& dir = *scratch;
  const std::string corpora[2] = {Corpus(40, 60000, 1), Corpus(40, 59000, 2)};
  trc_testing::ChildSetup setup;
  setup.program = TRC_COMMAND;
  setup.cwd = dir.path();

  // Each training file's pair, from a run on its own.
  Pair expected[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(dir.Write("data/pair_output_1.csv", corpora[i]));
    auto alone = trc_testing::RunChild(setup);
    ASSERT_TRUE(alone && alone->status == 0) << (alone ? alone->err : alone.error());
    expected[i] = {*dir.Read("data/clf.weights"), *dir.Read("data/tfidf.weights")};
  }
  ASSERT_NE(expected[0].tfidf.size(), expected[1].tfidf.size());

  std::mt19937 random(7);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(dir.Write("data/pair_output_1.csv", corpora[round % 2]));
    ASSERT_TRUE(dir.Write("next.csv", corpora[1 - round % 2]));
    std::expected<trc_testing::ChildOutcome, std::string> outcomes[2];
    std::thread first([&] { outcomes[0] = trc_testing::RunChild(setup); });
    // The training file is replaced by the other one once the first run has
    // read it (it starts in a few milliseconds and computes for about a
    // hundred), and the second run starts at once: both then save at about
    // the same time, each a long run of small writes.
    std::this_thread::sleep_for(std::chrono::microseconds(25000 + random() % 20000));
    ASSERT_EQ(std::rename(dir.Path("next.csv").c_str(), dir.Path("data/pair_output_1.csv").c_str()),
              0);
    std::thread second([&] { outcomes[1] = trc_testing::RunChild(setup); });
    first.join();
    second.join();
    for (const auto& o : outcomes) {
      ASSERT_TRUE(o) << o.error();
      EXPECT_EQ(o->status, 0) << o->err;
      EXPECT_TRUE(o->out.ends_with("Model saved.\n"));
    }
    const Pair onDisk{*dir.Read("data/clf.weights"), *dir.Read("data/tfidf.weights")};
    EXPECT_TRUE(onDisk == expected[0] || onDisk == expected[1])
        << "a mixed or corrupt pair: tfidf.weights is " << onDisk.tfidf.size() << " bytes";
  }
}

}  // namespace

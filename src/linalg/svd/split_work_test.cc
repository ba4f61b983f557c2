#include "linalg/svd/split_work.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace svd {
namespace {

struct Piece {
  int64_t begin;
  int64_t end;
  int slot;
  std::thread::id thread;
};

// Every index is covered once; a split cuts at a multiple of the alignment,
// gives the second half to slot 1 on another thread, and is over when Run
// returns (the helper's writes are seen). Many runs in a row on one runner
// check the hand-over between them.
TEST(SplitRunner, CoversEveryIndexOnceAndCutsOnTheAlignment) {
  if (!SplitsUpdatesSafely()) GTEST_SKIP() << "calls are not split on this BLAS kernel set";
  SplitRunner runner({.threads = 2, .minSplitEntries = 1000});
  ASSERT_EQ(runner.threads(), 2);
  struct Case {
    int64_t count;
    int64_t entriesPer;
    bool split;
  };
  const Case cases[] = {{1, 5000, false}, {63, 5000, false}, {64, 5000, true},
                        {999, 1, false},  {1000, 1, true},   {1001, 7, true}};
  for (int round = 0; round < 200; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE("count " + std::to_string(c.count) + ", round " + std::to_string(round));
      std::vector<Piece> pieces(2, Piece{-1, -1, -1, {}});
      std::vector<int> hits(static_cast<std::size_t>(c.count), 0);
      runner.Run(c.count, c.entriesPer, [&](int64_t begin, int64_t end, int slot) {
        pieces[static_cast<std::size_t>(slot)] = {begin, end, slot, std::this_thread::get_id()};
        for (int64_t i = begin; i < end; ++i) ++hits[static_cast<std::size_t>(i)];
      });
      for (int h : hits) ASSERT_EQ(h, 1);
      if (!c.split) {
        EXPECT_EQ(pieces[1].slot, -1);
        EXPECT_EQ(pieces[0].end, c.count);
        continue;
      }
      EXPECT_EQ(pieces[0].end % kCutAlignment, 0);
      EXPECT_EQ(pieces[1].begin, pieces[0].end);
      EXPECT_NE(pieces[1].thread, std::this_thread::get_id());
      EXPECT_EQ(pieces[0].thread, std::this_thread::get_id());
    }
  }
}

TEST(SplitRunner, OneThreadRunsEverythingWhole) {
  SplitRunner runner({.threads = 1, .minSplitEntries = 0});
  EXPECT_EQ(runner.threads(), 1);
  int calls = 0;
  runner.Run(4096, 4096, [&](int64_t begin, int64_t end, int slot) {
    ++calls;
    EXPECT_EQ(begin, 0);
    EXPECT_EQ(end, 4096);
    EXPECT_EQ(slot, 0);
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace svd

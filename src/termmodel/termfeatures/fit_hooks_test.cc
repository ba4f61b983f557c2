// A failure on the fit's second thread only (std::bad_alloc, the one a task
// can meet) reaches the caller of FitFeatures, whichever of the fit's three
// two-thread steps it strikes: counting words, counting pairs, building rows.
// Where it did not, the fit would return features missing the second half of
// the texts' words, pairs or rows, as if nothing had happened.
#include "termmodel/termfeatures/fit_hooks.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "termmodel/termfeatures/term_features.h"

namespace termfeatures {
namespace {

int secondThreadTasks = 0;
int failAtTask = 0;

void CountAndFail() {
  if (++secondThreadTasks == failAtTask) throw std::bad_alloc();
}

class SecondThreadFails : public ::testing::Test {
 protected:
  void SetUp() override {
    secondThreadTasks = 0;
    fit_hooks::beforeSecondThreadTask = &CountAndFail;
  }
  void TearDown() override { fit_hooks::beforeSecondThreadTask = nullptr; }

  // Texts the fit splits in two, each half with words and pairs of its own.
  static const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = {"red green blue", "green blue yellow",
                                                   "cyan magenta black", "magenta black white"};
    return texts;
  }
};

TEST_F(SecondThreadFails, TheFailureReachesTheCaller) {
  // The three steps, each of which runs one task on the second thread.
  failAtTask = 0;
  ASSERT_TRUE(FitFeatures(Texts(), {.ngrams = 2, .threads = 2}));
  ASSERT_EQ(secondThreadTasks, 3) << "the fit no longer splits all three steps";
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE("failing at step " + std::to_string(step));
    secondThreadTasks = 0;
    failAtTask = step;
    EXPECT_THROW((void)FitFeatures(Texts(), {.ngrams = 2, .threads = 2}), std::bad_alloc);
  }
}

TEST_F(SecondThreadFails, OneThreadNeverRunsTheHook) {
  failAtTask = 1;
  auto one = FitFeatures(Texts(), {.ngrams = 2, .threads = 1});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(secondThreadTasks, 0);
  EXPECT_EQ(one->matrix.rows, 4);
}

}  // namespace
}  // namespace termfeatures

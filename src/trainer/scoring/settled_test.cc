/*
 * Runs CheckSettled over a table of parameter vectors and checks both the decision and the wording
 * of the refusal.
 */
#include "trainer/scoring/settled.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace scoring {
namespace {

TEST(CheckSettled, RefusesHugeOrNonFiniteWeightsWithWhatToDo) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // 0/1 labels of 100 documents: the limit is 1e6 · (1 + 1 · 10) = 1.1e7.
  const LabelSummary binary{100, 0.3, 0, 1};
  // Here the limit is 1e6 · (1 + 1e4 · 10) = 1.00001e11, so a weight of 1e9 passes although it is
  // far beyond the limit for the 0/1 labels.
  const LabelSummary large{100, 5e3, 0, 1e4};  // the limit grows with the labels' scale
  const struct {
    const char* name;
    std::vector<double> theta;
    LabelSummary labels;
    // For a refusal this is a fragment of the reason. The case of exactly 1.1e7 is accepted
    // because the limit is inclusive, while 1.2e7 is refused.
    std::string want;  // empty: accepted
  } cases[] = {
      {"settled", {0.3, -0.2, 1e3, 0}, binary, ""},
      {"at the limit", {1.1e7, 0}, binary, ""},
      {"diverged, saved",
       {-9.3e50, 4.3e52},
       binary,
       "its largest weight is 4.3e+52, beyond 11000000"},
      {"just beyond", {1.2e7}, binary, "beyond 11000000"},
      {"large labels", {1e9}, large, ""},
      {"infinite", {0.1, -kInf}, binary, "not a finite number"},
      {"not a number", {kNaN, 0.1}, binary, "not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CheckSettled(c.theta, c.labels, "the model in m.trcmodel");
    // An accepted case has no error to read, so the text checks below are skipped.
    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error();
      continue;
    }
    ASSERT_FALSE(got);
    const std::string& e = got.error();
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(e.rfind("the model in m.trcmodel comes from a training run that diverged (", 0), 0u)
        << e;
    EXPECT_NE(e.find(c.want), std::string::npos) << e;
    EXPECT_NE(e.find("train on fewer or shorter documents"), std::string::npos) << e;
    EXPECT_NE(e.find("\"When training diverges\""), std::string::npos) << e;
    EXPECT_NE(e.find("`result_classifier check`"), std::string::npos) << e;
    EXPECT_EQ(e.find('\n'), std::string::npos) << "one line";
  }
}

}  // namespace
}  // namespace scoring

/*
 * Checks the binning on nine pairs of label and probability, first with the default ten bins and
 * then with four. Both runs use the same data, so their counts differ only through the bin width.
 */
#include "evaluation/reliability.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace evaluation {
namespace {

// Ten bins of width 0.1, worked by hand: 0.1 opens bin 1, 1 closes bin 9, a
// NaN is left out, an empty bin holds zeros.
TEST(Reliability, BinsWorkedByHand) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> truth = {1, 0, 1, 1, 0, 0, 1, 0, 1};
  const std::vector<double> p = {0.05, 0.15, 0.12, 0.95, 1.0, 0.1, 0.55, 0.5, nan};
  const std::vector<ReliabilityBin> bins = Reliability(truth, p);
  ASSERT_EQ(bins.size(), 10u);
  const struct {
    std::size_t bin, count;
    double mean, observed;
  } expected[] = {
      {0, 1, 0.05, 1},
      {1, 3, (0.15 + 0.12 + 0.1) / 3, 1.0 / 3},
      {5, 2, (0.55 + 0.5) / 2, 0.5},
      {9, 2, (0.95 + 1.0) / 2, 0.5},
  };
  std::size_t total = 0;
  for (const ReliabilityBin& b : bins) total += b.count;
  // Nine pairs go in and the one with NaN is dropped.
  EXPECT_EQ(total, 8u);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.bin);
    const ReliabilityBin& b = bins[e.bin];
    EXPECT_EQ(b.count, e.count);
    EXPECT_DOUBLE_EQ(b.meanProbability, e.mean);
    // Bin 1 holds 0.15, 0.12 and 0.1 with labels 0, 1 and 0, hence a share of 1/3.
    EXPECT_DOUBLE_EQ(b.observed, e.observed);
    // 0.1 times a bin number can differ from the quotient in the last bits, which EXPECT_DOUBLE_EQ
    // tolerates.
    EXPECT_DOUBLE_EQ(b.lo, 0.1 * static_cast<double>(e.bin));
    EXPECT_DOUBLE_EQ(b.hi, 0.1 * static_cast<double>(e.bin + 1));
  }
  EXPECT_EQ(bins[3].count, 0u);
  EXPECT_EQ(bins[3].meanProbability, 0);
  EXPECT_EQ(bins[3].observed, 0);

  // Four bins: 0.5 opens the third.
  const std::vector<ReliabilityBin> four = Reliability(truth, p, 4);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[0].count, 4u);  // 0.05, 0.15, 0.12, 0.1
  EXPECT_EQ(four[1].count, 0u);
  EXPECT_EQ(four[2].count, 2u);  // 0.55, 0.5
  // 0.95 · 4 = 3.8 and 1 · 4 = 4, which is clamped to bin 3.
  EXPECT_EQ(four[3].count, 2u);
}

}  // namespace
}  // namespace evaluation

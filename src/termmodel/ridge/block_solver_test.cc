#include "termmodel/ridge/block_solver.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <bit>
#include <random>

#include "termmodel/ridge/class_path.h"
#include "termmodel/ridge/dense_testing.h"
#include "termmodel/ridge/solver.h"
#include "termmodel/ridge/workers.h"

namespace ridge {
namespace {

using termfeatures::CsrMatrix;

// A random sparse n x m matrix whose rows lean towards one of k classes
// (each class favours a band of the columns), and each row's class.
struct ClassProblem {
  CsrMatrix x;
  std::vector<int> classOf;
};

ClassProblem MakeClassProblem(int64_t n, int64_t m, int k, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  ClassProblem p;
  p.x.rows = n;
  p.x.cols = m;
  for (int64_t r = 0; r < n; ++r) {
    const int c = static_cast<int>(u(g) * k);
    p.classOf.push_back(c);
    for (int64_t j = 0; j < m; ++j) {
      const bool band = j * k / m == c;
      if (u(g) >= (band ? 0.25 : 0.06) && j != r % m) continue;
      p.x.col.push_back(static_cast<uint32_t>(j));
      p.x.value.push_back(u(g) * 2);
    }
    p.x.rowStart.push_back(p.x.nonZeros());
  }
  return p;
}

std::vector<double> Column(std::span<const double> y, int k, int c) {
  std::vector<double> out(y.size() / static_cast<std::size_t>(k));
  for (std::size_t r = 0; r < out.size(); ++r) out[r] = y[r * static_cast<std::size_t>(k) + c];
  return out;
}

void ExpectSameBits(std::span<const double> a, std::span<const double> b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint64_t>(a[i]), std::bit_cast<uint64_t>(b[i])) << what << " " << i;
  }
}

// Every class of the block solve is the single solve of its indicator, to
// the bit: from zeros and from a warm start, on all rows and on a fold with
// a shared preconditioner, along a λ path, and on 1 or 3 workers and 1 or 4
// blocks; its held-out predictions too; with fewer classes than the block
// product takes at once, and with more.
TEST(BlockRidge, EachClassIsItsSingleSolveToTheBit) {
  for (const int k : {4, 10, 19}) {
    SCOPED_TRACE(k);
    const ClassProblem p = MakeClassProblem(90, 60, k, 5);
    const std::vector<double> y = Indicators(p.classOf, k);
    const std::vector<uint8_t> folds = AssignFolds(p.x.rows, 3);
    std::vector<double> diagonal(60, 0.0);
    for (std::size_t e = 0; e < p.x.value.size(); ++e) diagonal[p.x.col[e]] += 1 + p.x.value[e];
    for (const int team : {1, 3}) {
      for (const int blocks : {1, 4}) {
        SCOPED_TRACE(team * 10 + blocks);
        Workers workers(team);
        const Products products(p.x, workers, blocks);
        for (const RowSet set : {RowSet{}, RowSet{folds.data(), 1}}) {
          const std::span<const double> d =
              set.fold ? std::span<const double>(diagonal) : std::span<const double>();
          BlockRidgeProblem block(products, y, k, set, d);
          const BlockSolution exact = block.SolveExactly(0.7);
          std::vector<double> start(exact.weights.size());
          for (std::size_t i = 0; i < start.size(); ++i) start[i] = 0.9 * exact.weights[i];
          const BlockSolution warm = block.Solve(0.3, start, 1e-6);
          std::vector<double> predictions(static_cast<std::size_t>(p.x.rows) * k);
          block.Predict(warm, predictions, RowSet{folds.data(), 1, true});
          BlockRidgeProblem::PathState path = block.TakePath();
          block.Advance(path, 2, 1e-2);
          block.Advance(path, 0.5, 1e-2);
          for (int c = 0; c < k; ++c) {
            const std::vector<double> yc = Column(y, k, c);
            RidgeProblem single(products, yc, set, d);
            const Solution s = single.SolveExactly(0.7);
            ExpectSameBits(exact.Weights(c), s.weights, "exact weights");
            ExpectSameBits(std::span(&exact.bias[c], 1), std::span(&s.bias, 1), "bias");
            EXPECT_EQ(exact.iterations[c], s.iterations);
            EXPECT_EQ(exact.residualRatio[c], s.residualRatio);
            const Solution w = single.Solve(0.3, Column(start, k, c), 1e-6);
            ExpectSameBits(warm.Weights(c), w.weights, "warm weights");
            std::vector<double> want(static_cast<std::size_t>(p.x.rows));
            single.Predict(w, want, RowSet{folds.data(), 1, true});
            ExpectSameBits(Column(predictions, k, c), want, "predictions");
            RidgeProblem::PathState singlePath = single.TakePath();
            single.Advance(singlePath, 2, 1e-2);
            single.Advance(singlePath, 0.5, 1e-2);
            ExpectSameBits(path.solution.Weights(c), singlePath.solution.weights, "path weights");
            EXPECT_EQ(path.solution.iterations[c], singlePath.solution.iterations);
          }
        }
      }
    }
  }
}

// Solved tightly, every class reaches the dense optimum of its indicator.
TEST(BlockRidge, ReachesTheDenseOptimumOfEveryClass) {
  const int k = 3;
  const ClassProblem p = MakeClassProblem(70, 45, k, 9);
  const std::vector<double> y = Indicators(p.classOf, k);
  Workers workers(2);
  const Products products(p.x, workers);
  const BlockSolution s = BlockRidgeProblem(products, y, k).Solve(0.4, {}, 1e-11);
  const Eigen::MatrixXd a = testing::Dense(p.x);
  for (int c = 0; c < k; ++c) {
    const Eigen::VectorXd want = testing::DenseRidge(a, Column(y, k, c), 0.4);
    EXPECT_NEAR(s.bias[c], want(0), 1e-8);
    const std::vector<double> w = s.Weights(c);
    for (int j = 0; j < 45; ++j) EXPECT_NEAR(w[j], want(j + 1), 1e-8) << c << " " << j;
  }
}

// The cross-validation of classes finds the separable bands: its chosen λ's
// held-out accuracy is far above the largest class's share, and the curve
// is the same on 1 and 3 workers.
TEST(BlockRidge, CrossValidationChoosesByAccuracyTheSameOnAnyTeam) {
  const int k = 5;
  const ClassProblem p = MakeClassProblem(300, 100, k, 2);
  const std::vector<double> grid = LambdaGrid(1.0);
  std::vector<ClassLambdaChoice> choices;
  for (const int team : {1, 3}) {
    Workers workers(team);
    const Products products(p.x, workers);
    choices.push_back(CrossValidateClasses(products, p.classOf, k, 3, grid, 1e-3));
  }
  const ClassLambdaChoice& c = choices[0];
  ASSERT_FALSE(c.curve.empty());
  EXPECT_GT(c.curve[c.chosen].accuracy, 0.6);
  for (std::size_t i = 0; i < c.curve.size(); ++i) {
    EXPECT_FALSE(BetterClassPoint(c.curve[i], c.curve[c.chosen])) << i;
  }
  ASSERT_EQ(choices[1].curve.size(), c.curve.size());
  for (std::size_t i = 0; i < c.curve.size(); ++i) {
    EXPECT_EQ(choices[1].curve[i].mse, c.curve[i].mse);
    EXPECT_EQ(choices[1].curve[i].accuracy, c.curve[i].accuracy);
  }
  ExpectSameBits(choices[1].start, c.start, "start");
}

}  // namespace
}  // namespace ridge

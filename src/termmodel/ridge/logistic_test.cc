#include "termmodel/ridge/logistic.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <bit>
#include <cmath>
#include <random>

#include "termmodel/ridge/dense_testing.h"
#include "termmodel/ridge/workers.h"

namespace ridge {
namespace {

using termfeatures::CsrMatrix;

struct BinaryProblem {
  CsrMatrix x;
  std::vector<double> y;
};

// A random sparse n x m matrix (each row at least one entry) and 0/1 labels
// drawn from a sparse logistic model with bias `bias` (negative: few ones).
BinaryProblem MakeBinary(int64_t n, int64_t m, double density, double bias, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  BinaryProblem p;
  p.x.rows = n;
  p.x.cols = m;
  std::vector<double> truth(static_cast<std::size_t>(m));
  for (double& t : truth) t = u(g) < 0.3 ? u(g) * 8 - 4 : 0;
  for (int64_t r = 0; r < n; ++r) {
    double h = bias;
    for (int64_t c = 0; c < m; ++c) {
      if (u(g) >= density && c != r % m) continue;
      const double v = u(g);
      p.x.col.push_back(static_cast<uint32_t>(c));
      p.x.value.push_back(v);
      h += v * truth[static_cast<std::size_t>(c)];
    }
    p.x.rowStart.push_back(p.x.nonZeros());
    p.y.push_back(u(g) < 1 / (1 + std::exp(-h)) ? 1 : 0);
  }
  return p;
}

// The optimum by Newton's method on the dense design [1 | A], the bias
// unpenalised, to the last digits: (bias, θ).
Eigen::VectorXd DenseLogistic(const Eigen::MatrixXd& a, std::span<const double> y, double lambda) {
  const Eigen::Index n = a.rows();
  const Eigen::Index m = a.cols();
  Eigen::MatrixXd design(n, m + 1);
  design.col(0).setOnes();
  design.rightCols(m) = a;
  const Eigen::VectorXd target = Eigen::Map<const Eigen::VectorXd>(y.data(), n);
  Eigen::VectorXd penalty = Eigen::VectorXd::Constant(m + 1, lambda);
  penalty(0) = 0;
  Eigen::VectorXd theta = Eigen::VectorXd::Zero(m + 1);
  for (int step = 0; step < 100; ++step) {
    const Eigen::VectorXd prob = (1 / (1 + (-(design * theta)).array().exp())).matrix();
    const Eigen::VectorXd gradient =
        design.transpose() * (prob - target) + penalty.cwiseProduct(theta);
    const Eigen::VectorXd curvature = prob.array() * (1 - prob.array());
    Eigen::MatrixXd hessian = design.transpose() * curvature.asDiagonal() * design;
    hessian.diagonal() += penalty;
    theta -= hessian.ldlt().solve(gradient);
    if (gradient.norm() < 1e-13) break;
  }
  return theta;
}

// The dense gradient of the objective at (bias, θ).
Eigen::VectorXd DenseGradient(const Eigen::MatrixXd& a, std::span<const double> y, double lambda,
                              const Solution& s) {
  const Eigen::VectorXd w = Eigen::Map<const Eigen::VectorXd>(s.weights.data(), a.cols());
  const Eigen::VectorXd h = (a * w).array() + s.bias;
  const Eigen::VectorXd target = Eigen::Map<const Eigen::VectorXd>(y.data(), a.rows());
  const Eigen::VectorXd slope = (1 / (1 + (-h).array().exp())).matrix() - target;
  Eigen::VectorXd g(a.cols() + 1);
  g(0) = slope.sum();
  g.tail(a.cols()) = a.transpose() * slope + lambda * w;
  return g;
}

// The solver reaches the dense Newton optimum, with the bias free, and the
// gradient there, recomputed densely, is within the promised share of its
// value at the start point (where only the weights' part is not 0).
TEST(Logistic, ReachesTheDenseOptimum) {
  struct Case {
    int64_t n, m;
    double density, bias, lambda;
  };
  // Balanced and rare ones, more rows than columns and fewer, a strong and a
  // weak penalty (the last nearly separable).
  for (const Case c : {Case{120, 40, 0.2, 0, 1}, Case{300, 60, 0.1, -3, 0.3},
                       Case{50, 120, 0.1, 0, 0.05}, Case{200, 150, 0.05, -1, 1e-3}}) {
    SCOPED_TRACE(c.n * 1000 + c.m);
    const BinaryProblem p = MakeBinary(c.n, c.m, c.density, c.bias, static_cast<uint64_t>(c.n));
    Workers workers(2);
    const Products products(p.x, workers);
    const LogisticProblem problem(products, p.y);
    ASSERT_GT(problem.ones(), 0);
    const Solution s = problem.Solve(c.lambda, nullptr, kLogisticTolerance);
    const Eigen::MatrixXd a = testing::Dense(p.x);
    const Eigen::VectorXd want = DenseLogistic(a, p.y, c.lambda);

    const double mean = static_cast<double>(problem.ones()) / static_cast<double>(c.n);
    const Eigen::VectorXd target = Eigen::Map<const Eigen::VectorXd>(p.y.data(), c.n);
    const double reference = (a.transpose() * (mean - target.array()).matrix()).norm();
    const double gradient = DenseGradient(a, p.y, c.lambda, s).norm();
    EXPECT_LE(gradient, kLogisticTolerance * reference);
    EXPECT_NEAR(s.residualRatio, gradient / reference, 1e-9);
    EXPECT_NEAR(problem.GradientRatio(c.lambda, s), s.residualRatio, 1e-12);

    const Eigen::VectorXd got = Eigen::Map<const Eigen::VectorXd>(s.weights.data(), c.m);
    EXPECT_LE((got - want.tail(c.m)).norm(), 1e-3 * want.tail(c.m).norm());
    EXPECT_NEAR(s.bias, want(0), 1e-3 * std::max(1.0, std::abs(want(0))));
  }
}

// Every Newton step lowers the objective: stopped after 1, 2, ... steps the
// values never rise, also with a penalty so weak that the data are nearly
// separable and the weights grow large; and the fit is finite.
TEST(Logistic, TheObjectiveFallsAtEveryStep) {
  const BinaryProblem p = MakeBinary(60, 200, 0.05, 0, 5);
  Workers workers(1);
  const Products products(p.x, workers);
  const LogisticProblem problem(products, p.y);
  for (const double lambda : {1.0, 1e-6}) {
    SCOPED_TRACE(lambda);
    double before = problem.Objective(lambda, problem.Solve(lambda, nullptr, 1, 0));
    for (int64_t steps = 1; steps <= 12; ++steps) {
      const Solution s = problem.Solve(lambda, nullptr, 1e-300, steps);
      const double value = problem.Objective(lambda, s);
      EXPECT_LE(value, before) << steps;
      EXPECT_TRUE(std::isfinite(s.bias));
      before = value;
    }
  }
}

// Labels of one value in the rows fitted: no weights, and the smoothed
// log-odds as the bias (finite, on the right side).
TEST(Logistic, OneClassGivesTheSmoothedLogOdds) {
  BinaryProblem p = MakeBinary(40, 10, 0.3, 0, 9);
  for (std::size_t r = 0; r < p.y.size(); ++r) p.y[r] = r < 30 ? 0 : 1;
  std::vector<uint8_t> fold(40, 0);
  for (std::size_t r = 30; r < 40; ++r) fold[r] = 1;
  Workers workers(1);
  const Products products(p.x, workers);
  const Solution zeros =
      LogisticProblem(products, p.y, RowSet{fold.data(), 1}).Solve(1, nullptr, 1e-4);
  EXPECT_DOUBLE_EQ(zeros.bias, std::log(0.5 / 30.5));
  const Solution ones =
      LogisticProblem(products, p.y, RowSet{fold.data(), 0}).Solve(1, nullptr, 1e-4);
  EXPECT_DOUBLE_EQ(ones.bias, std::log(10.5 / 0.5));
  for (const double w : zeros.weights) EXPECT_EQ(w, 0);
}

// Cross-validation pools each fold's held-out decision values as fitted on
// the other folds alone (against the dense optimum of each fold), and the
// figures are those of their probabilities: mse is the Brier score.
TEST(Logistic, CrossValidationHoldsOutEachFold) {
  const BinaryProblem p = MakeBinary(240, 50, 0.1, -1, 21);
  Workers workers(2);
  const Products products(p.x, workers);
  const std::vector<double> grid = {3.0};
  const LambdaChoice choice = CrossValidateLogistic(products, p.y, 3, grid, 1e-8);
  ASSERT_EQ(choice.curve.size(), 1u);
  ASSERT_EQ(choice.heldOut.size(), p.y.size());
  const Eigen::MatrixXd a = testing::Dense(p.x);
  const std::vector<uint8_t> foldOf = AssignFolds(p.x.rows, 3);
  double brier = 0;
  for (int f = 0; f < 3; ++f) {
    std::vector<Eigen::Index> kept;
    for (Eigen::Index r = 0; r < a.rows(); ++r) {
      if (foldOf[r] != f) kept.push_back(r);
    }
    Eigen::MatrixXd part(static_cast<Eigen::Index>(kept.size()), a.cols());
    std::vector<double> partY;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      part.row(static_cast<Eigen::Index>(k)) = a.row(kept[k]);
      partY.push_back(p.y[kept[k]]);
    }
    const Eigen::VectorXd w = DenseLogistic(part, partY, 3.0);
    for (Eigen::Index r = 0; r < a.rows(); ++r) {
      if (foldOf[r] != f) continue;
      const double h = w(0) + a.row(r).dot(w.tail(a.cols()));
      EXPECT_NEAR(choice.heldOut[r], h, 1e-6) << r;
      brier += std::pow(Sigmoid(h) - p.y[r], 2);
    }
  }
  EXPECT_NEAR(choice.curve[0].mse, brier / 240, 1e-9);
  EXPECT_TRUE(choice.curve[0].auc.has_value());
  EXPECT_EQ(choice.start.size(), 51u);
}

// Solutions and the cross-validated curve are the same to the bit for 1, 2
// or 3 workers.
TEST(Logistic, ResultsDoNotDependOnTheWorkers) {
  const BinaryProblem p = MakeBinary(500, 300, 0.03, -2, 11);
  std::vector<std::vector<uint64_t>> bits;
  for (const int team : {1, 2, 3}) {
    Workers workers(team);
    const Products products(p.x, workers, /*blocks=*/4);
    const Solution s = LogisticProblem(products, p.y).Solve(0.3, nullptr, kLogisticTolerance);
    const std::vector<double> grid = LambdaGrid(1.0, {.low = -1, .high = 1, .steps = 3});
    const LambdaChoice choice = CrossValidateLogistic(products, p.y, 3, grid, kLogisticCvTolerance);
    std::vector<uint64_t> b{std::bit_cast<uint64_t>(s.bias)};
    for (const double w : s.weights) b.push_back(std::bit_cast<uint64_t>(w));
    for (const CurvePoint& point : choice.curve) b.push_back(std::bit_cast<uint64_t>(point.mse));
    for (const double h : choice.heldOut) b.push_back(std::bit_cast<uint64_t>(h));
    bits.push_back(std::move(b));
  }
  EXPECT_EQ(bits[0], bits[1]);
  EXPECT_EQ(bits[0], bits[2]);
}

}  // namespace
}  // namespace ridge

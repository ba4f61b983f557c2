// Row weights in the ridge and logistic fits: against a dense weighted solve,
// against the rows repeated as often as their whole weights say, and weights
// of 1 against no weights, to the bit.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "termmodel/ridge/dense_testing.h"
#include "termmodel/ridge/logistic.h"
#include "termmodel/ridge/solver.h"
#include "termmodel/ridge/workers.h"

namespace ridge {
namespace {

using termfeatures::CsrMatrix;

// The weights are whole so that the same fit can also be posed by repeating rows; Repeated fills
// only x and y of its result and leaves w empty.
struct Weighted {
  CsrMatrix x;
  std::vector<double> y;  // 0/1
  std::vector<double> w;  // whole numbers 1 to 3
};

// All draws come from one generator seeded with `seed`, so a call builds the same problem each
// time. Their order is part of the data: adding or moving a draw changes every number after it.
Weighted MakeWeighted(int64_t n, int64_t m, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Weighted p;
  p.x.rows = n;
  p.x.cols = m;
  for (int64_t r = 0; r < n; ++r) {
    double h = -0.3;
    for (int64_t c = 0; c < m; ++c) {
      // u(g) stands first so that one number is drawn for every cell, kept or not. A cell stays
      // with chance 0.3, and column r % m stays regardless, so no row is without entries: with m =
      // 12, row 14 surely has column 2.
      if (u(g) >= 0.3 && c != r % m) continue;
      const double v = u(g);
      p.x.col.push_back(static_cast<uint32_t>(c));
      p.x.value.push_back(v);
      // The labels lean on the columns, with slope 2 for columns 0, 3, 6 and so on, and −1 for the
      // others. Values of 0.5 in columns 0 and 1 alone give h = −0.3 + 1 − 0.5 = 0.2, a chance of
      // about 0.55 of label 1.
      h += (c % 3 == 0 ? 2.0 : -1.0) * v;
    }
    // Only the row's end is appended; reading row r from rowStart[r] to rowStart[r + 1] relies on
    // a new CsrMatrix already holding the first start.
    p.x.rowStart.push_back(p.x.nonZeros());
    p.y.push_back(u(g) < 1 / (1 + std::exp(-h)) ? 1 : 0);
    p.w.push_back(static_cast<double>(1 + g() % 3));
  }
  return p;
}

// Each row repeated w_r times, in order.
Weighted Repeated(const Weighted& p) {
  Weighted q;
  // Counted up with each copy, so it ends as the sum of the weights: weights 2, 1, 3 give six
  // rows, copies of rows 0, 0, 1, 2, 2, 2.
  q.x.rows = 0;
  q.x.cols = p.x.cols;
  for (int64_t r = 0; r < p.x.rows; ++r) {
    for (int k = 0; k < static_cast<int>(p.w[r]); ++k) {
      for (int64_t e = p.x.rowStart[r]; e < p.x.rowStart[r + 1]; ++e) {
        q.x.col.push_back(p.x.col[e]);
        q.x.value.push_back(p.x.value[e]);
      }
      q.x.rowStart.push_back(q.x.nonZeros());
      ++q.x.rows;
      q.y.push_back(p.y[r]);
    }
  }
  return q;
}

// The design [1 | A] with the bias unpenalised.
Eigen::MatrixXd Design(const CsrMatrix& x) {
  const Eigen::MatrixXd a = testing::Dense(x);
  Eigen::MatrixXd design(a.rows(), a.cols() + 1);
  // The ones come first, so in every dense solution entry 0 is the bias and entry j + 1 the weight
  // of column j; Gap relies on this layout.
  design.col(0).setOnes();
  design.rightCols(a.cols()) = a;
  return design;
}

// argmin Σ w (y − θ0 − x·θ)² + λ‖θ‖², from the dense normal equations.
Eigen::VectorXd DenseWeightedRidge(const Weighted& p, double lambda) {
  const Eigen::MatrixXd design = Design(p.x);
  const Eigen::VectorXd w = Eigen::Map<const Eigen::VectorXd>(p.w.data(), p.x.rows);
  const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(p.y.data(), p.x.rows);
  Eigen::MatrixXd normal = design.transpose() * w.asDiagonal() * design;
  // Starts at 1 to leave the bias unpenalised. λ is added whole, not doubled, because the factor 2
  // from differentiating the squares cancels on both sides.
  for (Eigen::Index j = 1; j < normal.rows(); ++j) normal(j, j) += lambda;
  return normal.ldlt().solve(design.transpose() * w.asDiagonal() * y);
}

// argmin Σ w·[log(1 + e^h) − y·h] + (λ/2)‖θ‖² by dense Newton steps.
Eigen::VectorXd DenseWeightedLogistic(const Weighted& p, double lambda) {
  const Eigen::MatrixXd design = Design(p.x);
  const Eigen::Index n = design.rows();
  const Eigen::Index m = design.cols();
  const Eigen::VectorXd w = Eigen::Map<const Eigen::VectorXd>(p.w.data(), n);
  const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(p.y.data(), n);
  // The gradient of (λ/2)‖θ‖² is λθ and its Hessian λ on the diagonal, so this one vector serves
  // both; its entry 0 is cleared for the bias.
  Eigen::VectorXd penalty = Eigen::VectorXd::Constant(m, lambda);
  penalty(0) = 0;
  Eigen::VectorXd theta = Eigen::VectorXd::Zero(m);
  for (int step = 0; step < 100; ++step) {
    const Eigen::VectorXd h = design * theta;
    Eigen::VectorXd prob(n);
    Eigen::VectorXd curvature(n);
    for (Eigen::Index r = 0; r < n; ++r) {
      prob(r) = 1 / (1 + std::exp(-h(r)));
      curvature(r) = w(r) * prob(r) * (1 - prob(r));
    }
    const Eigen::VectorXd gradient =
        design.transpose() * (w.asDiagonal() * (prob - y)) + penalty.cwiseProduct(theta);
    Eigen::MatrixXd hessian = design.transpose() * curvature.asDiagonal() * design;
    hessian.diagonal() += penalty;
    theta -= hessian.ldlt().solve(gradient);
    // The gradient belongs to the point before the step just taken, so the θ returned is one
    // Newton step beyond the point that met the bound.
    if (gradient.norm() < 1e-13) break;
  }
  return theta;
}

// The largest absolute difference over the bias and all weights, so one bound covers every
// coefficient; `dense` needs one entry more than s.weights.
double Gap(const Solution& s, const Eigen::VectorXd& dense) {
  double gap = std::abs(s.bias - dense(0));
  for (std::size_t j = 0; j < s.weights.size(); ++j)
    gap = std::max(gap, std::abs(s.weights[j] - dense(static_cast<Eigen::Index>(j) + 1)));
  return gap;
}

// The dense solvers share no code with the iterative ones beyond the input, so agreement checks
// the weighted means, products and penalty together. The solves run at tolerances far below the
// accepted gaps, so that stopping early does not decide the outcome.
TEST(RowWeights, LeastSquaresAndLogisticMeetTheDenseWeightedOptimum) {
  const Weighted p = MakeWeighted(60, 12, 7);
  Workers workers(2);
  const Products products(p.x, workers);
  const RowSet weighted{.weight = p.w.data()};
  for (const double lambda : {0.3, 3.0}) {
    const Solution ridge = RidgeProblem(products, p.y, weighted).Solve(lambda, {}, 1e-13);
    EXPECT_LT(Gap(ridge, DenseWeightedRidge(p, lambda)), 1e-9) << lambda;
    const Solution logistic =
        LogisticProblem(products, p.y, weighted).Solve(lambda, nullptr, 1e-12);
    EXPECT_LT(Gap(logistic, DenseWeightedLogistic(p, lambda)), 1e-6) << lambda;
  }
}

// A row of weight 3 adds the same term to the objective as three copies of it, so both problems
// have one optimum. The sums are rounded differently, though, hence bounds here and not equal
// bits.
TEST(RowWeights, WholeWeightsFitAsTheRowsRepeated) {
  const Weighted p = MakeWeighted(50, 10, 11);
  const Weighted q = Repeated(p);
  Workers workers(2);
  const Products weightedProducts(p.x, workers);
  const Products repeatedProducts(q.x, workers);
  const RowSet weighted{.weight = p.w.data()};
  const double lambda = 0.5;
  const Solution a = RidgeProblem(weightedProducts, p.y, weighted).Solve(lambda, {}, 1e-13);
  const Solution b = RidgeProblem(repeatedProducts, q.y).Solve(lambda, {}, 1e-13);
  const Solution c = LogisticProblem(weightedProducts, p.y, weighted).Solve(lambda, nullptr, 1e-12);
  const Solution d = LogisticProblem(repeatedProducts, q.y).Solve(lambda, nullptr, 1e-12);
  // Lays the repeated fits out as the dense solutions are, bias first, so that Gap can compare two
  // iterative solutions.
  Eigen::VectorXd bd(static_cast<Eigen::Index>(b.weights.size()) + 1);
  Eigen::VectorXd dd(bd.size());
  bd(0) = b.bias;
  dd(0) = d.bias;
  for (std::size_t j = 0; j < b.weights.size(); ++j) {
    bd(static_cast<Eigen::Index>(j) + 1) = b.weights[j];
    dd(static_cast<Eigen::Index>(j) + 1) = d.weights[j];
  }
  EXPECT_LT(Gap(a, bd), 1e-9);
  EXPECT_LT(Gap(c, dd), 1e-7);
}

// Multiplying by 1.0 is exact, so the weighted path must reproduce the unweighted one without any
// rounding difference. EXPECT_EQ on doubles is therefore meant literally; a change in the order of
// summation on one path alone can break it.
TEST(RowWeights, WeightsOfOneGiveTheUnweightedBitsOnAnyTeam) {
  const Weighted p = MakeWeighted(80, 15, 3);
  const std::vector<double> ones(p.y.size(), 1.0);
  Workers one(1);
  Workers three(3);
  const Products plain(p.x, one);
  const Products team(p.x, three);
  const RowSet weighted{.weight = ones.data()};
  const Solution ridge = RidgeProblem(plain, p.y).SolveExactly(1.0);
  const Solution logistic = LogisticProblem(plain, p.y).Solve(1.0, nullptr, 1e-6);
  // The reference fits ran unweighted on one worker, so the second pass changes both the weights
  // and the team size.
  for (const Products* products : {&plain, &team}) {
    const Solution r = RidgeProblem(*products, p.y, weighted).SolveExactly(1.0);
    EXPECT_EQ(r.bias, ridge.bias);
    EXPECT_EQ(r.weights, ridge.weights);
    const Solution l = LogisticProblem(*products, p.y, weighted).Solve(1.0, nullptr, 1e-6);
    EXPECT_EQ(l.bias, logistic.bias);
    EXPECT_EQ(l.weights, logistic.weights);
  }
  // Other weights give the same bits on any team too.
  const RowSet whole{.weight = p.w.data()};
  const Solution alone = RidgeProblem(plain, p.y, whole).SolveExactly(1.0);
  const Solution together = RidgeProblem(team, p.y, whole).SolveExactly(1.0);
  EXPECT_EQ(alone.weights, together.weights);
  EXPECT_EQ(LogisticProblem(plain, p.y, whole).Solve(1.0, nullptr, 1e-6).weights,
            LogisticProblem(team, p.y, whole).Solve(1.0, nullptr, 1e-6).weights);
  // Cross-validation with weights of 1 walks the same curve to the same λ.
  const std::vector<double> grid = LambdaGrid(1.0);
  const LambdaChoice a = CrossValidateTerms(plain, p.y, 3, grid, kCvTolerance);
  // Differs from the call above in the team and the weights at once; the two empty arguments keep
  // their defaults' place before the weights.
  const LambdaChoice b = CrossValidateTerms(team, p.y, 3, grid, kCvTolerance, {}, {}, ones);
  ASSERT_EQ(a.curve.size(), b.curve.size());
  EXPECT_EQ(a.chosen, b.chosen);
  EXPECT_EQ(a.start, b.start);
}

}  // namespace
}  // namespace ridge

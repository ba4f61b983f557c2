/*
 * Fits ridge regression with an unpenalised intercept by preconditioned conjugate gradients. The
 * constructor gathers the means, column squares and right-hand side for one set of rows; Solve
 * then reaches the matrix only through Apply, so one problem can serve many lambdas. Centring is
 * done by arithmetic on the means, and the matrix itself stays sparse.
 */
#include "ridge/solver.h"

#include <algorithm>
#include <cmath>

namespace ridge {
namespace {

double Dot(std::span<const double> a, std::span<const double> b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

RidgeProblem::RidgeProblem(const Products& products, std::span<const double> y, RowSet set)
    : products_(products), set_(set) {
  const int64_t n = products.rows();
  const auto m = static_cast<std::size_t>(products.cols());
  std::vector<double> z(static_cast<std::size_t>(n), 0.0);
  double ySum = 0;
  for (int64_t r = 0; r < n; ++r) {
    if (!set.Has(r)) continue;
    ++count_;
    ySum += y[r];
    z[r] = 1;
  }
  const double count = static_cast<double>(std::max<int64_t>(count_, 1));
  yMean_ = ySum / count;
  xMean_.resize(m);
  products.Transpose(z, xMean_, set);
  colSquares_.resize(m);
  products.Transpose(z, colSquares_, set, /*squared=*/true);
  // colSquares_ becomes the sum of squares about the mean: values 1 and 3 give 10 - 2 * 2 * 2 = 2.
  // Rounding can take a constant column just below 0, hence the max.
  for (std::size_t j = 0; j < m; ++j) {
    xMean_[j] /= count;
    colSquares_[j] = std::max(0.0, colSquares_[j] - count * xMean_[j] * xMean_[j]);
  }
  double centredSum = 0;
  for (int64_t r = 0; r < n; ++r) {
    if (!set.Has(r)) continue;
    z[r] = y[r] - yMean_;
    centredSum += z[r];
  }
  rhs_.resize(m);
  products.Transpose(z, rhs_, set);
  // centredSum would be 0 in exact arithmetic; this takes out what rounding left in it.
  for (std::size_t j = 0; j < m; ++j) rhs_[j] -= xMean_[j] * centredSum;
  rhsNorm_ = std::sqrt(Dot(rhs_, rhs_));
}

// Sets out to (X'X + lambda I) v for the centred X. With one column 1, 3, v = 1 and lambda = 0.5,
// u goes from 1, 3 to -1, 1 and out is 2 + 0.5 = 2.5. u is scratch space that the caller keeps
// between calls to save allocations.
void RidgeProblem::Apply(double lambda, std::span<const double> v, std::span<double> out,
                         std::vector<double>& u) const {
  const int64_t n = products_.rows();
  u.resize(static_cast<std::size_t>(n));
  products_.Forward(v, u, set_);
  double sum = 0;
  for (int64_t r = 0; r < n; ++r) sum += u[r];  // 0 outside the set
  const double mean = sum / static_cast<double>(std::max<int64_t>(count_, 1));
  double centredSum = 0;
  for (int64_t r = 0; r < n; ++r) {
    if (!set_.Has(r)) continue;
    u[r] -= mean;
    centredSum += u[r];
  }
  products_.Transpose(u, out, set_);
  for (std::size_t j = 0; j < out.size(); ++j) {
    out[j] = out[j] - xMean_[j] * centredSum + lambda * v[j];
  }
}

// Works the residual out afresh from theta, whereas Solve updates its own step by step and so
// gathers rounding error.
double RidgeProblem::ResidualRatio(double lambda, std::span<const double> theta) const {
  if (rhsNorm_ == 0) return 0;
  std::vector<double> applied(rhs_.size());
  std::vector<double> u;
  Apply(lambda, theta, applied, u);
  double squares = 0;
  for (std::size_t j = 0; j < rhs_.size(); ++j) {
    const double d = applied[j] - rhs_[j];
    squares += d * d;
  }
  return std::sqrt(squares) / rhsNorm_;
}

Solution RidgeProblem::Solve(double lambda, std::span<const double> start, double tolerance,
                             int64_t maxIterations) const {
  const std::size_t m = rhs_.size();
  Solution s;
  s.weights.assign(m, 0.0);
  // A start of another size, such as an empty one, is ignored and the weights begin at 0.
  if (start.size() == m) std::copy(start.begin(), start.end(), s.weights.begin());
  std::vector<double> u;
  std::vector<double> r(rhs_);
  std::vector<double> q(m);
  if (start.size() == m && rhsNorm_ > 0) {
    Apply(lambda, s.weights, q, u);
    for (std::size_t j = 0; j < m; ++j) r[j] -= q[j];
  }
  std::vector<double> inverse(m);
  // The preconditioner is the inverted diagonal of Apply's matrix. A constant column has
  // colSquares_ 0, so lambda must then be above 0.
  for (std::size_t j = 0; j < m; ++j) inverse[j] = 1 / (colSquares_[j] + lambda);
  std::vector<double> z(m);
  for (std::size_t j = 0; j < m; ++j) z[j] = r[j] * inverse[j];
  std::vector<double> p(z);
  double rz = Dot(r, z);
  double rNorm = std::sqrt(Dot(r, r));
  const double goal = tolerance * rhsNorm_;
  while (rNorm > goal && s.iterations < maxIterations) {
    Apply(lambda, p, q, u);
    const double pq = Dot(p, q);
    // Written this way round so that a NaN ends the loop too, before alpha is divided by pq.
    if (!(pq > 0)) break;
    const double alpha = rz / pq;
    for (std::size_t j = 0; j < m; ++j) {
      s.weights[j] += alpha * p[j];
      r[j] -= alpha * q[j];
    }
    ++s.iterations;
    for (std::size_t j = 0; j < m; ++j) z[j] = r[j] * inverse[j];
    const double rzNext = Dot(r, z);
    const double beta = rzNext / rz;
    rz = rzNext;
    for (std::size_t j = 0; j < m; ++j) p[j] = z[j] + beta * p[j];
    rNorm = std::sqrt(Dot(r, r));
  }
  s.residualRatio = rhsNorm_ == 0 ? 0 : rNorm / rhsNorm_;
  // The weights were fitted to centred data; the means give the intercept back.
  s.bias = yMean_ - Dot(xMean_, s.weights);
  return s;
}

Solution RidgeProblem::SolveExactly(double lambda, std::span<const double> start) const {
  Solution s = Solve(lambda, start, kTolerance);
  s.residualRatio = ResidualRatio(lambda, s.weights);
  return s;
}

void RidgeProblem::Predict(const Solution& s, std::span<double> out) const {
  products_.Forward(s.weights, out);
  for (double& v : out) v += s.bias;
}

}  // namespace ridge

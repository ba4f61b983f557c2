/*
 * Fits ridge regression with an unpenalised bias by preconditioned conjugate gradients, reaching
 * the matrix through row products alone. The constructor centres the problem, which removes the
 * bias from the system; End puts it back from the means. Iterate runs Begin, then a Gram product
 * and a Step per round, then End, and AdvanceAll interleaves the same steps over several problems.
 * For a path of λ values, TakePath moves the right-hand side into the state, so Solve and
 * ResidualRatio have to be called before it.
 */
#include "termmodel/ridge/solver.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ridge {
namespace {

double Dot(std::span<const double> a, std::span<const double> b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Partial sums per column chunk (see Products::ForColumns), added in chunk
// order.
using Parts = std::array<double, kColumnChunks>;

double Total(const Parts& parts) {
  double sum = 0;
  for (const double part : parts) sum += part;
  return sum;
}

}  // namespace

RidgeProblem::RidgeProblem(const RowProducts& products, std::span<const double> y, RowSet set,
                           std::span<const double> diagonal)
    : products_(products), set_(set) {
  const int64_t n = products.rows();
  const auto m = static_cast<std::size_t>(products.cols());
  std::vector<double> z(static_cast<std::size_t>(n), 0.0);
  // With row weights the sums below are weighted ones (the products weigh
  // their rows), the means weighted means and `count` the weights' sum: the
  // centring of Σ w_r (y_r − θ0 − x_rᵀθ)², which is the unweighted one, to
  // the bit, when every weight is 1.
  double ySum = 0;
  double weightSum = 0;
  for (int64_t r = 0; r < n; ++r) {
    if (!set.Has(r)) continue;
    ++count_;
    ySum += set.Weight(r) * y[r];
    weightSum += set.Weight(r);
    // Rows outside the set keep 0. With ones inside it, the transposed product gives each column's
    // sum, and the squared one its sum of squares.
    z[r] = 1;
  }
  // With an empty set this makes the means 0 rather than 0 / 0.
  const double count = count_ == 0 ? 1.0 : weightSum;
  yMean_ = ySum / count;
  xMean_.resize(m);
  products.Transpose(z, xMean_, set);
  for (std::size_t j = 0; j < m; ++j) xMean_[j] /= count;
  // A diagonal of matching length is only viewed, not copied, so the caller's array must outlive
  // this object. With another length, such as none, it is computed here.
  if (diagonal.size() == m) {
    diagonal_ = diagonal;
  } else {
    colSquares_.resize(m);
    products.Transpose(z, colSquares_, set, /*squared=*/true);
    for (std::size_t j = 0; j < m; ++j) {
      // The centred sum of squares: unweighted values 1 and 3 give 10 − 2·2·2 = 2. For a constant
      // column rounding can leave a tiny negative number, which the clamp turns into 0 so that d_j
      // + λ stays positive for λ > 0.
      colSquares_[j] = std::max(0.0, colSquares_[j] - count * xMean_[j] * xMean_[j]);
    }
  }
  double centredSum = 0;
  for (int64_t r = 0; r < n; ++r) {
    if (!set.Has(r)) continue;
    z[r] = y[r] - yMean_;
    // Zero but for rounding; the correction of rhs_ below takes that remainder out, so the columns
    // count as centred too.
    centredSum += set.Weight(r) * z[r];
  }
  rhs_.resize(m);
  products.Transpose(z, rhs_, set);
  for (std::size_t j = 0; j < m; ++j) rhs_[j] -= xMean_[j] * centredSum;
  rhsNorm_ = std::sqrt(Dot(rhs_, rhs_));
}

// Writes (X_cᵀX_c + λI)·v to `out` and returns v·out. Gram is an argument, so it has filled `out`
// with the uncentred product, and returned the sum of the row dots, before Applied corrects it.
double RidgeProblem::Apply(double lambda, std::span<const double> v, std::span<double> out) const {
  return Applied(lambda, v, out, products_.Gram(v, out, set_));
}

double RidgeProblem::Applied(double lambda, std::span<const double> v, std::span<double> out,
                             double dotSum) const {
  // X_cᵀX_c·v = Σ x_r (x_r·v) − x̄ Σ x_r·v over the set, since Σ (x_r − x̄) = 0.
  Parts vOut{};
  products_.ForColumns([&](int c, std::size_t begin, std::size_t end) {
    double sum = 0;
    for (std::size_t j = begin; j < end; ++j) {
      out[j] = out[j] - xMean_[j] * dotSum + lambda * v[j];
      sum += v[j] * out[j];
    }
    // Each chunk writes its own slot and Total adds the slots in index order, so the sum does not
    // depend on the order in which chunks finish.
    vOut[c] = sum;
  });
  return Total(vOut);
}

// Measures ‖Aθ − rhs‖ / ‖rhs‖ with a fresh product, unlike the ratio End reports, which comes from
// the residual updated step by step.
double RidgeProblem::ResidualRatio(double lambda, std::span<const double> theta) const {
  if (rhsNorm_ == 0) return 0;
  std::vector<double> applied(rhs_.size());
  Apply(lambda, theta, applied);
  double squares = 0;
  for (std::size_t j = 0; j < rhs_.size(); ++j) {
    const double d = applied[j] - rhs_[j];
    squares += d * d;
  }
  return std::sqrt(squares) / rhsNorm_;
}

void RidgeProblem::Iterate(double lambda, Solution& s, std::vector<double>& r, double tolerance,
                           int64_t maxIterations) const {
  Cg cg = Begin(lambda, s, r, tolerance, maxIterations);
  while (Going(cg)) Step(cg, products_.Gram(cg.p, cg.q, set_));
  End(cg);
}

// `r` must hold the residual at s.weights on entry. The Cg keeps pointers to both and updates them
// in place, so they must outlive it.
RidgeProblem::Cg RidgeProblem::Begin(double lambda, Solution& s, std::vector<double>& r,
                                     double tolerance, int64_t maxIterations) const {
  const std::size_t m = xMean_.size();
  Cg cg;
  cg.lambda = lambda;
  cg.s = &s;
  cg.r = &r;
  cg.maxIterations = maxIterations;
  // The preconditioner 1 / (d_j + λ), applied by a division where it is
  // used rather than stored (one vector less; one division an entry costs
  // little beside the product).
  cg.d = colSquares_.empty() ? diagonal_.data() : colSquares_.data();
  cg.p.resize(m);
  cg.q.resize(m);
  const double* d = cg.d;
  double* p = cg.p.data();
  Parts rzPart{};
  Parts rrPart{};
  products_.ForColumns([&](int c, std::size_t begin, std::size_t end) {
    double rz = 0;
    double rr = 0;
    for (std::size_t j = begin; j < end; ++j) {
      p[j] = r[j] / (d[j] + lambda);
      rz += r[j] * p[j];
      rr += r[j] * r[j];
    }
    rzPart[c] = rz;
    rrPart[c] = rr;
  });
  cg.rz = Total(rzPart);
  cg.rNorm = std::sqrt(Total(rrPart));
  // Relative to the right-hand side, not to the starting residual, so a good start needs fewer
  // steps to reach the same goal.
  cg.goal = tolerance * rhsNorm_;
  return cg;
}

// Needs cg.q to hold the Gram product of the current cg.p, and dotSum to come from that same call.
void RidgeProblem::Step(Cg& cg, double dotSum) const {
  const double lambda = cg.lambda;
  std::vector<double>& p = cg.p;
  std::vector<double>& q = cg.q;
  std::vector<double>& r = *cg.r;
  const double* d = cg.d;
  double* w = cg.s->weights.data();
  const double pq = Applied(lambda, p, q, dotSum);
  // Written as a negation so that NaN stops the iteration too. A zero direction, as from a
  // residual of 0, also ends here, before the division, with the weights unchanged.
  if (!(pq > 0)) {
    cg.stopped = true;
    return;
  }
  const double alpha = cg.rz / pq;
  Parts rzPart{};
  Parts rrPart{};
  products_.ForColumns([&](int c, std::size_t begin, std::size_t end) {
    double rzNext = 0;
    double rr = 0;
    for (std::size_t j = begin; j < end; ++j) {
      w[j] += alpha * p[j];
      r[j] -= alpha * q[j];
      q[j] = r[j] / (d[j] + lambda);  // q is spent: it keeps the preconditioned residual
      rzNext += r[j] * q[j];
      rr += r[j] * r[j];
    }
    rzPart[c] = rzNext;
    rrPart[c] = rr;
  });
  ++cg.s->iterations;
  const double rzNext = Total(rzPart);
  const double beta = rzNext / cg.rz;
  cg.rz = rzNext;
  cg.rNorm = std::sqrt(Total(rrPart));
  // A second pass, because beta needs the total over all chunks before any entry of p can change.
  products_.ForColumns([&](int, std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) p[j] = q[j] + beta * p[j];
  });
}

void RidgeProblem::End(Cg& cg) const {
  Solution& s = *cg.s;
  s.residualRatio = rhsNorm_ == 0 ? 0 : cg.rNorm / rhsNorm_;
  // The bias that goes with centred columns: the fit passes through the means, so ȳ = bias + x̄·w.
  s.bias = yMean_ - Dot(xMean_, s.weights);
}

Solution RidgeProblem::Solve(double lambda, std::span<const double> start, double tolerance,
                             int64_t maxIterations) const {
  const std::size_t m = rhs_.size();
  Solution s;
  s.weights.assign(m, 0.0);
  std::vector<double> r(rhs_);
  // A start of any other length, such as an empty one, means starting from zero weights, where the
  // residual is the right-hand side itself.
  if (start.size() == m) {
    std::copy(start.begin(), start.end(), s.weights.begin());
    if (rhsNorm_ > 0) {
      std::vector<double> applied(m);
      Apply(lambda, s.weights, applied);
      for (std::size_t j = 0; j < m; ++j) r[j] -= applied[j];
    }
  }
  Iterate(lambda, s, r, tolerance, maxIterations);
  return s;
}

// At zero weights the residual equals rhs_, so the vector is moved rather than copied. rhsNorm_
// stays behind for the stopping goal.
RidgeProblem::PathState RidgeProblem::TakePath() {
  PathState state;
  state.solution.weights.assign(xMean_.size(), 0.0);
  state.residual = std::move(rhs_);
  rhs_ = {};
  return state;
}

void RidgeProblem::MoveTo(PathState& state, double lambda) {
  Solution& s = state.solution;
  // The residual is rhs − X_cᵀX_c·θ − λθ, so only its last term changes: from λ = 10 to 4, a
  // weight of 0.5 adds 6·0.5 = 3. An infinite λ marks a path not yet begun, whose weights are 0;
  // the step would give ∞·0, which is NaN.
  if (!std::isinf(state.lambda)) {
    // The residual at the new λ from the last one's: (λ_before − λ)·θ more.
    const double step = state.lambda - lambda;
    for (std::size_t j = 0; j < state.residual.size(); ++j)
      state.residual[j] += step * s.weights[j];
  }
  state.lambda = lambda;
  s.iterations = 0;
}

void RidgeProblem::Advance(PathState& state, double lambda, double tolerance) const {
  MoveTo(state, lambda);
  Iterate(lambda, state.solution, state.residual, tolerance, kMaxIterations);
}

// Takes each problem through the steps Advance would, but gathers the products of a round into one
// GramMany call. states[i] belongs to problems[i], and each problem needs a state of its own.
void RidgeProblem::AdvanceAll(std::span<const RidgeProblem* const> problems,
                              std::span<PathState* const> states, double lambda, double tolerance) {
  std::vector<Cg> cgs;
  cgs.reserve(problems.size());
  for (std::size_t i = 0; i < problems.size(); ++i) {
    MoveTo(*states[i], lambda);
    cgs.push_back(problems[i]->Begin(lambda, states[i]->solution, states[i]->residual, tolerance,
                                     kMaxIterations));
  }
  std::vector<RowProducts::GramCall> calls;
  std::vector<std::size_t> going;
  for (;;) {
    calls.clear();
    going.clear();
    for (std::size_t i = 0; i < cgs.size(); ++i) {
      if (!Going(cgs[i])) continue;
      going.push_back(i);
      calls.push_back({cgs[i].p, cgs[i].q, problems[i]->set_});
    }
    if (calls.empty()) break;
    // One problem's products serve the whole round, so all the problems must be built on the same
    // rows; they differ in their row sets, which each call carries. Finished problems drop out of
    // later rounds.
    problems[going[0]]->products_.GramMany(calls);
    for (std::size_t k = 0; k < going.size(); ++k) {
      problems[going[k]]->Step(cgs[going[k]], calls[k].dots);
    }
  }
  for (std::size_t i = 0; i < cgs.size(); ++i) problems[i]->End(cgs[i]);
}

Solution RidgeProblem::SolveExactly(double lambda, std::span<const double> start) const {
  Solution s = Solve(lambda, start, kTolerance);
  // Replaces the ratio from the updated residual, which drifts from the true one by rounding, at
  // the cost of one more product.
  s.residualRatio = ResidualRatio(lambda, s.weights);
  return s;
}

void RidgeProblem::Predict(const Solution& s, std::span<double> out, RowSet rows) const {
  products_.Forward(s.weights, out, rows);
  for (int64_t r = 0; r < static_cast<int64_t>(out.size()); ++r) {
    // The bias is added only to rows in `rows`, so the entries of other rows are not touched here.
    if (rows.Has(r)) out[r] += s.bias;
  }
}

}  // namespace ridge

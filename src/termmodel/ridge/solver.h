// ridge/solver: exact ridge least squares on all terms of a sparse matrix:
//
//   minimise Σ_r w_r (y_r − θ0 − x_rᵀθ)² + λ‖θ‖²   (the bias θ0 is not penalised)
//
// over the rows r of a RowSet, w_r its row weights (1 without: the
// unweighted sums, to the bit; with them every mean below is the weighted
// mean and XᵀX is XᵀWX). The bias is eliminated by centring (implicitly:
// X is never changed), θ0 = ȳ − x̄ᵀθ, and θ solves the normal equations
// (X_cᵀX_c + λI)θ = X_cᵀ(y − ȳ) by conjugate gradients with the diagonal as
// preconditioner. Each step costs one product with X and one with Xᵀ (see
// ridge/products); it stops when the residual, which is half the objective's
// gradient, is at most `tolerance` times its value at θ = 0, or after
// maxIterations. Conjugate gradients never diverge: the objective falls at
// every step. The result is the same to the bit for any number of workers.
#ifndef TRC_RIDGE_SOLVER_H_
#define TRC_RIDGE_SOLVER_H_

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "termmodel/ridge/products.h"

namespace ridge {

// The relative residual of a final fit; CV fits stop earlier (kCvTolerance).
// 1e-4 is the loosest value that leaves the held-out figures unchanged in
// their first four digits; a tighter one only adds steps (bench/README.md).
inline constexpr double kTolerance = 1e-4;
// Cross-validation's fits only rank the λ values, so they may stop earlier:
// 2e-2 chooses the λ that 1e-2 chooses in fewer steps (bench/README.md).
// Fits stopped early are a little under-fitted, so the cross-validated
// estimate errs low.
inline constexpr double kCvTolerance = 2e-2;
inline constexpr int64_t kMaxIterations = 5000;

struct Solution {
  double bias = 0;
  std::vector<double> weights;  // θ, one per column
  int64_t iterations = 0;
  int64_t innerIterations = 0;  // a Newton method's inner steps (ridge/logistic)
  // ‖(X_cᵀX_c + λI)θ − X_cᵀ(y − ȳ)‖ / ‖X_cᵀ(y − ȳ)‖ (0 when the right side
  // is 0): the recurrence's value, or the recomputed one after SolveExactly.
  double residualRatio = 0;
};

class RidgeProblem {
 public:
  // The rows of `set` (at least one) and all labels y (one per row of the
  // matrix; those outside the set are not read). The preconditioner is the
  // diagonal of X_cᵀX_c, or `diagonal` when given (any positive values
  // will do: they change the number of steps, not the solution; it must
  // outlive the problem), which saves a vector when many problems share one.
  RidgeProblem(const RowProducts& products, std::span<const double> y, RowSet set = {},
               std::span<const double> diagonal = {});

  // Solves for λ > 0 from `start` (a previous solution's weights, or zeros
  // when empty).
  Solution Solve(double lambda, std::span<const double> start, double tolerance,
                 int64_t maxIterations = kMaxIterations) const;
  // A path of λ values, walked one λ at a time (from the largest down, each
  // solve warm-started from the one before): TakePath starts it at θ = 0,
  // taking over the problem's copy of the right side as the residual (one
  // vector less per problem when many paths are kept at once; the problem
  // can then only Advance paths), and Advance moves `state` from the
  // solution at the previous λ to the solution at `lambda`.
  struct PathState {
    Solution solution;
    std::vector<double> residual;
    double lambda = std::numeric_limits<double>::infinity();  // none yet
  };
  PathState TakePath();
  void Advance(PathState& state, double lambda, double tolerance) const;
  // Advance for problems[i] and states[i], all on one RowProducts, their
  // conjugate-gradient steps side by side: each step's products in one
  // GramMany. Each state ends as its own Advance leaves it, to the bit.
  static void AdvanceAll(std::span<const RidgeProblem* const> problems,
                         std::span<PathState* const> states, double lambda, double tolerance);
  // Solve at kTolerance from `start` (or zeros), then the residual
  // recomputed from θ.
  Solution SolveExactly(double lambda, std::span<const double> start = {}) const;

  // bias + x_r·θ for the rows of `rows` (all by default), 0 for the others
  // (out: rows()).
  void Predict(const Solution& s, std::span<double> out, RowSet rows = {}) const;

  // ‖(X_cᵀX_c + λI)θ − X_cᵀ(y − ȳ)‖ / ‖X_cᵀ(y − ȳ)‖ for any θ.
  double ResidualRatio(double lambda, std::span<const double> theta) const;

  int64_t rows() const { return count_; }
  double labelMean() const { return yMean_; }

 private:
  // out = (X_cᵀX_c + λI)·v; returns v·out.
  double Apply(double lambda, std::span<const double> v, std::span<double> out) const;
  // The same from out = Gram(v) and its dots.
  double Applied(double lambda, std::span<const double> v, std::span<double> out,
                 double dotSum) const;
  // Conjugate gradients from s.weights, whose residual is r; both are
  // updated in place, and s's other fields set.
  void Iterate(double lambda, Solution& s, std::vector<double>& r, double tolerance,
               int64_t maxIterations) const;
  // Iterate in steps: Begin, then while Going: Gram(cg.p) into cg.q and
  // Step with its dots; then End.
  struct Cg {
    double lambda = 0;
    Solution* s = nullptr;
    std::vector<double>* r = nullptr;
    int64_t maxIterations = 0;
    const double* d = nullptr;
    std::vector<double> p;
    std::vector<double> q;
    double rz = 0;
    double rNorm = 0;
    double goal = 0;
    bool stopped = false;
  };
  Cg Begin(double lambda, Solution& s, std::vector<double>& r, double tolerance,
           int64_t maxIterations) const;
  static bool Going(const Cg& cg) {
    return !cg.stopped && cg.rNorm > cg.goal && cg.s->iterations < cg.maxIterations;
  }
  void Step(Cg& cg, double dotSum) const;
  void End(Cg& cg) const;
  // Advance's move of the residual to the new λ.
  static void MoveTo(PathState& state, double lambda);

  const RowProducts& products_;
  RowSet set_;
  int64_t count_ = 0;
  double yMean_ = 0;
  std::vector<double> xMean_;  // x̄ over the set
  std::vector<double> rhs_;    // X_cᵀ(y − ȳ)
  double rhsNorm_ = 0;
  std::vector<double> colSquares_;    // diag(X_cᵀX_c), unless given
  std::span<const double> diagonal_;  // the given one, if any
};

}  // namespace ridge

#endif  // TRC_RIDGE_SOLVER_H_

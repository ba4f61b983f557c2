// ridge/block_solver: the ridge least squares of ridge/solver for k label
// vectors at once (one-vs-rest classes: one 0/1 indicator per class), on the
// same rows, features and λ:
//
//   minimise Σ_r w_r (y_rc − θ0_c − x_rᵀθ_c)² + λ‖θ_c‖²   for every c
//
// (w_r the RowSet's row weights, 1 without, shared by every class).
// Each conjugate-gradient step takes one pass over the sparse matrix for all
// k vectors (Products::GramBlock); every other sum is RidgeProblem's, vector
// by vector, and each vector stops on its own rule. So the solution of
// vector c is the one RidgeProblem gives for labels y_c alone, to the bit,
// and the same on any number of workers.
//
// Vectors over the columns hold the k vectors interleaved: entry j of
// vector c at j·k + c; labels and predictions are by rows: y[r·k + c].
#ifndef TRC_RIDGE_BLOCK_SOLVER_H_
#define TRC_RIDGE_BLOCK_SOLVER_H_

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "termmodel/ridge/products.h"
#include "termmodel/ridge/solver.h"

namespace ridge {

struct BlockSolution {
  std::vector<double> bias;     // one per vector
  std::vector<double> weights;  // cols()·k, interleaved
  std::vector<int64_t> iterations;
  std::vector<double> residualRatio;
  // The weights of vector c alone.
  std::vector<double> Weights(int c) const;
};

class BlockRidgeProblem {
 public:
  // Labels y (rows()·k, by rows); the set and the preconditioner as for
  // RidgeProblem. `diagonal`, when given, must outlive the problem.
  BlockRidgeProblem(const Products& products, std::span<const double> y, int k, RowSet set = {},
                    std::span<const double> diagonal = {});

  // From `start` (interleaved weights, or zeros when empty).
  BlockSolution Solve(double lambda, std::span<const double> start, double tolerance,
                      int64_t maxIterations = kMaxIterations) const;
  // Solve at kTolerance, then each vector's residual recomputed from θ.
  BlockSolution SolveExactly(double lambda, std::span<const double> start = {}) const;

  // A path of λ values, as RidgeProblem's.
  struct PathState {
    BlockSolution solution;
    std::vector<double> residual;
    double lambda = std::numeric_limits<double>::infinity();
  };
  PathState TakePath();
  void Advance(PathState& state, double lambda, double tolerance) const;

  // out[r·k + c] = bias_c + x_r·θ_c for the rows of `rows`, 0 for the others
  // (out: rows()·k).
  void Predict(const BlockSolution& s, std::span<double> out, RowSet rows = {}) const;

  int classes() const { return k_; }

 private:
  // out = (X_cᵀX_c + λI)·v for the active vectors; vOut[c] = v_c·out_c.
  void Apply(double lambda, std::span<const double> v, std::span<const bool> active,
             std::span<double> out, std::span<double> vOut) const;
  void Iterate(double lambda, BlockSolution& s, std::vector<double>& r, double tolerance,
               int64_t maxIterations) const;
  std::vector<double> Residuals(double lambda, std::span<const double> theta) const;

  const Products& products_;
  RowSet set_;
  int k_ = 1;
  int64_t count_ = 0;
  std::vector<double> yMean_;  // k
  std::vector<double> xMean_;  // cols()
  std::vector<double> rhs_;    // cols()·k
  std::vector<double> rhsNorm_;
  std::vector<double> colSquares_;
  std::span<const double> diagonal_;
};

}  // namespace ridge

#endif  // TRC_RIDGE_BLOCK_SOLVER_H_

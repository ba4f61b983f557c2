// ridge/logistic: exact L2-regularised logistic regression on all terms of a
// sparse matrix, for 0/1 labels:
//
//   minimise Σ_r w_r·[log(1 + e^{h_r}) − y_r·h_r] + (λ/2)‖θ‖²,  h_r = θ0 + x_rᵀθ
//
// over the rows r of a RowSet, w_r its row weights (1 without) (the bias θ0 is not penalised; λ =
// 1/C in liblinear's terms). h_r is the model's score, its decision value; the probability of a 1
// is the sigmoid 1/(1 + e^{−h}). The objective is minimised by ridge/trust_region on the parameters
// (θ0, θ), each inner step one pass over the rows (Products::WeightedGram); it stops when the
// gradient's norm is at most `tolerance` times its value at the start point
// θ = 0, θ0 = log(ȳ/(1 − ȳ)), where the bias's gradient is 0 and the
// weights' is X_cᵀ(ȳ − y): the same reference as the ridge solver's. Every
// step lowers the objective, so the fit cannot diverge, and the result is
// the same to the bit for any number of workers.
//
// Labels of one value only have no finite optimum (the bias would run off);
// the fit is then θ = 0 and the bias the smoothed log-odds
// log((k + ½)/(n − k + ½)) of the k ones among n rows.
//
// One problem is one binary scorer; one-vs-rest classes are one problem per
// class, and a multinomial loss another ridge::SmoothObjective on the same
// Products.
#ifndef TRC_RIDGE_LOGISTIC_H_
#define TRC_RIDGE_LOGISTIC_H_

#include <cstdint>
#include <span>
#include <vector>

#include "termmodel/ridge/lambda_path.h"
#include "termmodel/ridge/products.h"
#include "termmodel/ridge/solver.h"

namespace ridge {

// The final fit's relative gradient; cross-validation's fits, which only
// rank the λ values, stop earlier.
inline constexpr double kLogisticTolerance = 1e-4;
inline constexpr double kLogisticCvTolerance = 1e-2;
inline constexpr int64_t kMaxNewtonSteps = 1000;

// 1/(1 + e^{−h}), without overflow.
double Sigmoid(double h);

class LogisticProblem {
 public:
  // The rows of `set` (at least one) and all labels y, each 0 or 1 (one per
  // row of the matrix; those outside the set are not read).
  LogisticProblem(const Products& products, std::span<const double> y, RowSet set = {});

  // Solves for λ > 0 from `start` (a previous solution, or the start point
  // above when null). iterations counts the Newton steps and
  // innerIterations their conjugate-gradient steps; residualRatio is the
  // final relative gradient.
  Solution Solve(double lambda, const Solution* start, double tolerance,
                 int64_t maxIterations = kMaxNewtonSteps) const;

  // bias + x_r·θ for the rows of `rows` (all by default), 0 for the others.
  void Predict(const Solution& s, std::span<double> out, RowSet rows = {}) const;

  // The objective's gradient norm at (bias, θ) over its value at the start
  // point (0 when that is 0).
  double GradientRatio(double lambda, const Solution& s) const;
  // The objective's value at (bias, θ).
  double Objective(double lambda, const Solution& s) const;

  int64_t rows() const { return count_; }
  int64_t ones() const { return ones_; }

 private:
  const Products& products_;
  std::span<const double> y_;
  RowSet set_;
  int64_t count_ = 0;
  int64_t ones_ = 0;
  double weightSum_ = 0;      // Σ w_r over the set (the rows' count without weights)
  double onesWeight_ = 0;     // the same over its ones
  double referenceNorm_ = 0;  // ‖X_cᵀ(ȳ − y)‖
};

// Cross-validation along the grid as CrossValidateTerms does it, with the
// logistic fit: the folds walk the grid together, each fit warm-started
// from the one before; the pooled figures are those of the held-out
// probabilities (mse is then the Brier score), so the chosen λ has the
// highest held-out AUC, ties going to the lowest Brier score; at an end of
// the grid they walk on past it through `beyond` (WalkPastEdge). The
// choice's heldOut holds the held-out decision values at the chosen λ.
// With `weights` (one per row, or none) the folds' fits weigh their rows,
// and the held-out figures count every row alike, as CrossValidateTerms'.
LambdaChoice CrossValidateLogistic(const Products& products, std::span<const double> y, int folds,
                                   std::span<const double> grid, double tolerance,
                                   const Progress& progress = {}, const Beyond& beyond = {},
                                   std::span<const double> weights = {});

}  // namespace ridge

#endif  // TRC_RIDGE_LOGISTIC_H_

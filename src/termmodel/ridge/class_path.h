// ridge/class_path: choosing λ for one-vs-rest classes by k-fold
// cross-validation, on the folds and grid of ridge/lambda_path. Every fold
// fits all classes at once (ridge/block_solver) along the grid from the
// largest λ down, warm-started; each held-out document gets the class of its
// highest score, and the pooled predictions give one accuracy, macro F1 and
// mean squared error (of the scores against the 0/1 indicators, summed over
// the classes) per λ.
//
// The chosen λ has the highest CV accuracy: it is the figure a user of a
// classifier reads first, it counts every document alike, and it moves less
// from fold to fold than the macro F1, which small classes sway. Of λ with the
// same accuracy, the one with the smaller error (accuracy is a count and
// ties often; the error does not), and of λ equal on both, the larger. The
// walk stops right after the first λ whose accuracy is strictly below the
// best before it, as lambda_path's does.
#ifndef TRC_RIDGE_CLASS_PATH_H_
#define TRC_RIDGE_CLASS_PATH_H_

#include <cstdint>
#include <span>
#include <vector>

#include "termmodel/ridge/lambda_path.h"
#include "termmodel/ridge/products.h"
#include "termmodel/ridge/solver.h"

namespace ridge {

struct ClassCurvePoint {
  double lambda = 0;
  double accuracy = 0;
  double macroF1 = 0;
  double mse = 0;
  int64_t iterations = 0;  // solver steps over all folds and classes
};

struct ClassLambdaChoice {
  // In grid order (largest λ first), as far as the walk went, with the points
  // past the grid's ends where they belong.
  std::vector<ClassCurvePoint> curve;
  std::size_t chosen = 0;
  Edge edge;  // what the walk did past the grid's ends (lambda_path's rule)
  int folds = 0;
  // The folds' mean weights (interleaved) at the last λ walked: a warm start.
  std::vector<double> start;
  // Least squares: the held-out scores at the chosen λ (k a row, by rows),
  // each row's from the fold that left it out.
  std::vector<double> heldOut;
};

bool BetterClassPoint(const ClassCurvePoint& a, const ClassCurvePoint& b);

// `classOf` gives each row's class in [0, k). `folds` at least 2 and at most
// the rows.
// When the best λ is at an end of the grid, the walk goes on past it through
// `beyond` as lambda_path's WalkPastEdge does: up to the first strictly less
// accurate point, or the end of `beyond`.
ClassLambdaChoice CrossValidateClasses(const Products& products, std::span<const int> classOf,
                                       int k, int folds, std::span<const double> grid,
                                       double tolerance, const Progress& progress = {},
                                       const Beyond& beyond = {},
                                       std::span<const double> weights = {});

// CrossValidateClasses with the logistic loss one-vs-rest: each fold fits
// each class's indicator by ridge/logistic, warm-started along the grid; the
// held-out decision values choose by accuracy as above, and the error is the
// Brier score of the classes' sigmoids against the indicators (summed over
// the classes). No warm start is kept (`start` is empty).
ClassLambdaChoice CrossValidateLogisticClasses(const Products& products,
                                               std::span<const int> classOf, int k, int folds,
                                               std::span<const double> grid, double tolerance,
                                               const Progress& progress = {},
                                               const Beyond& beyond = {},
                                               std::span<const double> weights = {});

// The logistic fit of every class's indicator on all rows at λ, to
// kLogisticTolerance: one Solution a class (rows weighed by `weights`, one a
// row, or all alike).
std::vector<Solution> FitLogisticClasses(const Products& products, std::span<const int> classOf,
                                         int k, double lambda,
                                         std::span<const double> weights = {});

// The 0/1 indicators of `classOf`, by rows: out[r·k + c] = (classOf[r] == c).
std::vector<double> Indicators(std::span<const int> classOf, int k);

}  // namespace ridge

#endif  // TRC_RIDGE_CLASS_PATH_H_

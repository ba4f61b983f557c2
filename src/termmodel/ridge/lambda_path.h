// ridge/lambda_path: choosing λ by k-fold cross-validation on a logarithmic
// grid. Folds are fixed by the row number alone (a hash of it), so a corpus
// always gets the same folds. Each fold's models are fitted along the grid
// from the largest λ down, each fit starting from the one before (a warm
// start); the held-out predictions of all folds are pooled into one CV
// figure per λ: mean squared error, R² and, for 0/1 labels, ROC AUC. The
// chosen λ has the highest CV AUC for 0/1 labels (a score that ranks the 1s
// first is what a classifier is for; on package descriptions it picks a λ
// with a higher held-out AUC than the smallest error does) and otherwise the
// smallest CV error. Of λ that tie on the AUC the one with the smallest CV
// error is chosen: the AUC cannot tell them apart and the error can (on
// documents of one word each, every λ ranks the documents alike, and the
// error tells a λ with held-out R² 0.95 from one with 0.79); of λ that tie
// on every figure, the larger, the first met.
#ifndef TRC_RIDGE_LAMBDA_PATH_H_
#define TRC_RIDGE_LAMBDA_PATH_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "termmodel/ridge/products.h"

namespace ridge {

// Folds for choosing λ. 3 rather than 5: on real corpora they choose the
// same λ as 5 folds, in less time, since each fold's fit uses 2/3 of the
// rows instead of 4/5 and there are 3 of them, not 5 (the comparison is in
// bench/README.md).
inline constexpr int kDefaultFolds = 3;

// The grid: λ = scale · 10^(e) for e from `high` down to `low` in `steps`
// equal steps of the exponent (largest first). scale is the rows' mean
// squared length, so that the grid suits normalised and raw features alike.
struct Grid {
  double low = -1.5;
  double high = 1.5;
  int steps = 7;
};
std::vector<double> LambdaGrid(double scale, const Grid& grid = {});

// Past the grid's ends. When the best λ walked is the grid's smallest (or its
// largest), the best λ may lie beyond it: the walk goes on past that end, by
// the grid's own steps, until a point is strictly worse than the best (the
// curve turned) or kEdgePoints more have been walked (two decades at the
// default spacing; each is a fit on every fold, and below the grid's end each
// costs more solver steps than the one before).
inline constexpr int kEdgePoints = 4;
struct Beyond {
  std::vector<double> below;  // λ past the small end, falling
  std::vector<double> above;  // λ past the large end, rising
};
// `points` λ past each end of LambdaGrid(scale, grid), on its exponents'
// spacing continued (none for a grid of one point).
Beyond LambdaGridBeyond(double scale, const Grid& grid, int points = kEdgePoints);

// Fold of every row in [0, folds), and of row `row` alone.
std::vector<uint8_t> AssignFolds(int64_t rows, int folds);
int FoldOf(int64_t row, int folds);

struct CurvePoint {
  double lambda = 0;
  double mse = 0;             // pooled held-out mean squared error
  std::optional<double> r2;   // pooled held-out R²
  std::optional<double> auc;  // pooled held-out ROC AUC (0/1 labels)
  int64_t iterations = 0;     // solver steps over all folds (0 in closed form)
  bool binary = false;        // the labels are all 0 or 1 (auc is then set)
};

// What the walk did past the grid's ends.
struct Edge {
  enum class Side { kInside, kBelow, kAbove };
  Side side = Side::kInside;  // kBelow: the smallest λ of the grid was best, and the
                              // walk went on below it; kAbove: the largest, above it
  std::size_t added = 0;      // points walked past that end
  bool turned = false;        // the last of them was worse than the best: the curve
                              // turned (else the walk stopped at its limit)
};

struct LambdaChoice {
  // In the grid's order (largest λ first), the points past its ends included
  // where they belong.
  std::vector<CurvePoint> curve;
  std::size_t chosen = 0;  // index into curve
  Edge edge;
  int folds = 0;
  // CrossValidateTerms: the folds' mean weights at the last λ walked (the
  // chosen one or one after it), a warm start for the fit on all rows.
  std::vector<double> start;
  // The pooled held-out predictions at the chosen λ, one per row (for a
  // calibration fitted on scores the model did not see).
  std::vector<double> heldOut;
};

// Fits every λ of `grid` (in that order) on the rows outside fold `fold` and
// writes predictions for every row into predictions[i] (one vector per λ,
// each of the matrix's rows; only the held-out rows are read).
using FoldFit = std::function<void(int fold, std::span<const double> grid,
                                   std::vector<std::vector<double>>& predictions)>;

// Progress: called with a short text before each fold.
using Progress = std::function<void(const std::string&)>;

// Runs `fit` for every fold and pools the figures. `folds` must be at least 2
// and at most the number of rows.
LambdaChoice CrossValidate(std::span<const double> y, std::span<const uint8_t> foldOf, int folds,
                           std::span<const double> grid, const FoldFit& fit,
                           const Progress& progress = {});

// The pooled figures of the held-out predictions `heldOut` of every row at λ.
CurvePoint PoolFigures(double lambda, std::span<const double> y, std::span<const double> heldOut,
                       bool binary);

// Whether point a is a better choice than b by the rule above.
bool Better(const CurvePoint& a, const CurvePoint& b);

// Whether point a's figure (the AUC for 0/1 labels, else the error) is
// strictly worse than b's: a tie on it is not.
bool Worse(const CurvePoint& a, const CurvePoint& b);

// The walk down the grid: `fit(i)` gives the figures of the grid's λ i, for
// i = 0, 1, … in turn, up to `points` of them. The walk goes on through ties
// and stops right after the first λ whose figure is strictly worse than the
// best before it (a λ that ties with the best may still be followed by a
// better one). The choice (curve and chosen; folds and start are left
// empty) is the best of the points walked, by Better.
LambdaChoice Walk(std::size_t points, const std::function<CurvePoint(std::size_t)>& fit);

// The walk past the grid's end (of `gridPoints` points, the first ones of
// choice.curve) when its best point is at that end and the grid has two
// points or more: `fit(λ)` gives the figures of each λ of beyond.below (or
// beyond.above) in turn, on through ties, up to the first strictly worse than
// the best; the best so far stays chosen. Sets choice.edge.
void WalkPastEdge(LambdaChoice& choice, std::size_t gridPoints, const Beyond& beyond,
                  const std::function<CurvePoint(double)>& fit);

// Walk down `grid` by `point(λ)`, then WalkPastEdge through `beyond` by the
// same `point`, saying each step to `progress` (if set): "lambda i of up to
// n", then "lambda past the grid, k".
LambdaChoice WalkGridAndPastEdge(std::span<const double> grid, const Beyond& beyond,
                                 const Progress& progress,
                                 const std::function<CurvePoint(double)>& point);

// WalkPastEdge for any kind of choice (curve, chosen and edge as in
// LambdaChoice) whose points `worse` and `better` compare.
template <class Choice, class Fit, class IsWorse, class IsBetter>
void WalkPastEdgeOf(Choice& choice, std::size_t gridPoints, const Beyond& beyond, Fit&& fit,
                    IsWorse worse, IsBetter better) {
  if (gridPoints < 2 || choice.curve.empty()) return;
  const bool below = choice.chosen == gridPoints - 1;
  if (!below && choice.chosen != 0) return;
  const std::vector<double>& lambdas = below ? beyond.below : beyond.above;
  if (lambdas.empty()) return;
  Edge& edge = choice.edge;
  edge.side = below ? Edge::Side::kBelow : Edge::Side::kAbove;
  std::vector<typename decltype(choice.curve)::value_type> past;
  std::optional<std::size_t> best;  // index into past, when one of them is best
  for (const double lambda : lambdas) {
    past.push_back(fit(lambda));
    const auto& bestPoint = best ? past[*best] : choice.curve[choice.chosen];
    if (worse(past.back(), bestPoint)) {
      edge.turned = true;
      break;
    }
    if (better(past.back(), bestPoint)) best = past.size() - 1;
  }
  edge.added = past.size();
  if (below) {
    if (best) choice.chosen = choice.curve.size() + *best;
    choice.curve.insert(choice.curve.end(), past.begin(), past.end());
  } else {
    // Largest λ first: the points above go before the grid's, last walked first.
    choice.chosen = best ? past.size() - 1 - *best : choice.chosen + past.size();
    choice.curve.insert(choice.curve.begin(), past.rbegin(), past.rend());
  }
}

// CrossValidate with the sparse solver on all terms (RidgeProblem), at
// tolerance `tolerance`. The folds move along the grid together in a Walk:
// the curve is then shorter than the grid (every fit costs about the same
// number of steps from its warm start, so this saves a share of the time
// equal to the share of the grid left out). At an end of the grid they walk
// on past it (WalkPastEdge) through `beyond`, warm-started in the same way.
// With `weights` (one per row, or none) every fold's fit weighs its rows by
// them; the held-out figures count every row alike.
LambdaChoice CrossValidateTerms(const RowProducts& products, std::span<const double> y, int folds,
                                std::span<const double> grid, double tolerance,
                                const Progress& progress = {}, const Beyond& beyond = {},
                                std::span<const double> weights = {});

}  // namespace ridge

#endif  // TRC_RIDGE_LAMBDA_PATH_H_

/*
 * Builds the λ grid and the folds, and chooses λ from pooled held-out predictions. CrossValidate
 * fits the whole grid fold by fold and compares the points afterwards, with no early stop.
 * CrossValidateTerms goes λ by λ over all folds instead, so the walk can stop at the first worse
 * point and then go on past an end of the grid; its solver states carry over from one λ to the
 * next, so the order of calls matters. Better picks the chosen point on both routes, and Worse
 * ends the walk over the grid.
 */
#include "termmodel/ridge/lambda_path.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "evaluation/metrics.h"
#include "termmodel/ridge/solver.h"

namespace ridge {

// Exponents fall evenly from high to low: 2 to -2 in 5 steps gives scale times 100, 10, 1, 0.1 and
// 0.01. A single step gives high alone, which avoids dividing by zero.
std::vector<double> LambdaGrid(double scale, const Grid& grid) {
  std::vector<double> out;
  const int steps = std::max(grid.steps, 1);
  for (int i = 0; i < steps; ++i) {
    const double e = steps == 1 ? grid.high : grid.high - (grid.high - grid.low) * i / (steps - 1);
    out.push_back(scale * std::pow(10.0, e));
  }
  return out;
}

// Hashes the row number, so the split depends on nothing but the row and `folds`, which must be
// positive, and is the same for every caller. Fold sizes are only roughly equal, and with few rows
// a fold can be empty.
int FoldOf(int64_t row, int folds) {
  uint64_t h = static_cast<uint64_t>(row) + 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  h ^= h >> 31;
  return static_cast<int>(h % static_cast<uint64_t>(folds));
}

Beyond LambdaGridBeyond(double scale, const Grid& grid, int points) {
  Beyond out;
  const int steps = std::max(grid.steps, 1);
  if (steps < 2) return out;
  // LambdaGrid's exponent of point i, for i past either end.
  const auto at = [&](int i) {
    return scale * std::pow(10.0, grid.high - (grid.high - grid.low) * i / (steps - 1));
  };
  // With exponents 2 to -2 in 5 steps, k = 1 means i = 5 and i = -1, exponents -3 and 3. Both
  // lists run outward, nearest λ first.
  for (int k = 1; k <= points; ++k) {
    out.below.push_back(at(steps - 1 + k));
    out.above.push_back(at(-k));
  }
  return out;
}

std::vector<uint8_t> AssignFolds(int64_t rows, int folds) {
  std::vector<uint8_t> out(static_cast<std::size_t>(rows));
  // The fold number is stored in 8 bits, so `folds` can be at most 256.
  for (int64_t r = 0; r < rows; ++r) out[r] = static_cast<uint8_t>(FoldOf(r, folds));
  return out;
}

CurvePoint PoolFigures(double lambda, std::span<const double> y, std::span<const double> heldOut,
                       bool binary) {
  CurvePoint point;
  point.lambda = lambda;
  point.binary = binary;
  double squares = 0;
  for (std::size_t r = 0; r < y.size(); ++r) {
    const double d = heldOut[r] - y[r];
    squares += d * d;
  }
  point.mse = squares / static_cast<double>(y.size());
  if (auto figures = evaluation::Regression(y, heldOut)) point.r2 = figures->r2;
  if (binary) {
    if (auto figures = evaluation::Binary(y, heldOut)) point.auc = figures->auc;
  }
  return point;
}

// Not the opposite of Better: when both points have an auc, the error is ignored here but breaks
// ties there. With auc 0.80 twice and errors 0.10 and 0.12, the second point is neither worse nor
// better, so Walk goes on and keeps the first.
bool Worse(const CurvePoint& a, const CurvePoint& b) {
  if (a.binary && a.auc && b.auc) return *a.auc < *b.auc;
  return a.mse > b.mse;
}

bool Better(const CurvePoint& a, const CurvePoint& b) {
  if (a.binary && a.auc && b.auc && *a.auc != *b.auc) return *a.auc > *b.auc;
  return a.mse < b.mse;
}

LambdaChoice Walk(std::size_t points, const std::function<CurvePoint(std::size_t)>& fit) {
  LambdaChoice choice;
  for (std::size_t i = 0; i < points; ++i) {
    choice.curve.push_back(fit(i));
    const CurvePoint& point = choice.curve.back();
    // Without an auc, errors 0.50, 0.40, 0.42 choose index 1 and stop at the third point, which
    // stays on the curve; the λ after it are not fitted.
    if (i > 0 && Worse(point, choice.curve[choice.chosen])) break;
    if (Better(point, choice.curve[choice.chosen])) choice.chosen = i;
  }
  return choice;
}

void WalkPastEdge(LambdaChoice& choice, std::size_t gridPoints, const Beyond& beyond,
                  const std::function<CurvePoint(double)>& fit) {
  WalkPastEdgeOf(choice, gridPoints, beyond, fit, Worse, Better);
}

LambdaChoice WalkGridAndPastEdge(std::span<const double> grid, const Beyond& beyond,
                                 const Progress& progress,
                                 const std::function<CurvePoint(double)>& point) {
  LambdaChoice choice = Walk(grid.size(), [&](std::size_t i) {
    if (progress) {
      progress("lambda " + std::to_string(i + 1) + " of up to " + std::to_string(grid.size()));
    }
    return point(grid[i]);
  });
  std::size_t past = 0;
  WalkPastEdge(choice, grid.size(), beyond, [&](double lambda) {
    if (progress) progress("lambda past the grid, " + std::to_string(++past));
    return point(lambda);
  });
  return choice;
}

LambdaChoice CrossValidate(std::span<const double> y, std::span<const uint8_t> foldOf, int folds,
                           std::span<const double> grid, const FoldFit& fit,
                           const Progress& progress) {
  LambdaChoice choice;
  choice.folds = folds;
  const std::size_t n = y.size();
  // One full vector per λ is held at once, because the folds are the outer loop and no λ can be
  // judged before the last fold is in.
  std::vector<std::vector<double>> heldOut(grid.size(), std::vector<double>(n, 0.0));
  std::vector<std::vector<double>> predictions;
  for (int f = 0; f < folds; ++f) {
    if (progress) progress("fold " + std::to_string(f + 1) + " of " + std::to_string(folds));
    predictions.assign(grid.size(), std::vector<double>(n, 0.0));
    fit(f, grid, predictions);
    for (std::size_t i = 0; i < grid.size(); ++i) {
      for (std::size_t r = 0; r < n; ++r) {
        if (foldOf[r] == f) heldOut[i][r] = predictions[i][r];
      }
    }
  }
  const bool binary = evaluation::AllBinary(y);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    choice.curve.push_back(PoolFigures(grid[i], y, heldOut[i], binary));
    if (Better(choice.curve[i], choice.curve[choice.chosen])) choice.chosen = i;
  }
  // The grid must hold at least one λ, since entry `chosen` is read even when the curve is empty.
  choice.heldOut = std::move(heldOut[choice.chosen]);
  return choice;
}

LambdaChoice CrossValidateTerms(const RowProducts& products, std::span<const double> y, int folds,
                                std::span<const double> grid, double tolerance,
                                const Progress& progress, const Beyond& beyond,
                                std::span<const double> weights) {
  const std::vector<uint8_t> foldOf = AssignFolds(products.rows(), folds);
  const bool binary = evaluation::AllBinary(y);
  const double* weight = weights.empty() ? nullptr : weights.data();

  // One preconditioner for every fold: the columns' sums of squares over all
  // rows, scaled to a fold's share of them.
  std::vector<double> diagonal(static_cast<std::size_t>(products.cols()));
  {
    const std::vector<double> ones(y.size(), 1.0);
    products.Transpose(ones, diagonal, RowSet{.weight = weight}, /*squared=*/true);
    // With 5 folds the share is 0.8, so a column total of 10 becomes 8. This steers how fast the
    // solver converges, so it need not match a fold's exact sums.
    const double share = static_cast<double>(folds - 1) / folds;
    for (double& d : diagonal) d *= share;
  }
  std::vector<RidgeProblem> problems;
  problems.reserve(static_cast<std::size_t>(folds));
  std::vector<RidgeProblem::PathState> states;
  for (int f = 0; f < folds; ++f) {
    problems.emplace_back(products, y, RowSet{foldOf.data(), f, false, folds, weight}, diagonal);
    states.push_back(problems.back().TakePath());
  }
  std::vector<double> heldOut(y.size(), 0.0);
  std::vector<double> predictions(y.size(), 0.0);
  // The best point walked so far (the walk's rule, on and past the grid)
  // and its held-out predictions.
  CurvePoint best;
  std::vector<double> bestHeldOut;
  // The folds' solves side by side (their products batched, which products
  // held elsewhere run in one round), each fold's to the bit as alone.
  std::vector<const RidgeProblem*> problemOf;
  std::vector<RidgeProblem::PathState*> stateOf;
  for (int f = 0; f < folds; ++f) {
    // Taken only once both vectors are full: `states` was not reserved, and its growth could have
    // moved the elements these pointers name.
    problemOf.push_back(&problems[static_cast<std::size_t>(f)]);
    stateOf.push_back(&states[static_cast<std::size_t>(f)]);
  }
  std::vector<std::vector<double>> foldPredictions(static_cast<std::size_t>(folds));
  const auto point = [&](double lambda) {
    int64_t steps = 0;
    RidgeProblem::AdvanceAll(problemOf, stateOf, lambda, tolerance);
    std::vector<RowProducts::ForwardCall> calls;
    for (int f = 0; f < folds; ++f) {
      std::vector<double>& out =
          f == 0 ? predictions : foldPredictions[static_cast<std::size_t>(f)];
      // Sized before the call below refers to it, as resizing can move the storage. Each fold
      // needs its own buffer because all the products are run together and read only afterwards.
      out.resize(y.size());
      calls.push_back({states[static_cast<std::size_t>(f)].solution.weights, out,
                       RowSet{foldOf.data(), f, /*only=*/true, folds}});
    }
    products.ForwardMany(calls);
    for (int f = 0; f < folds; ++f) {
      const RidgeProblem::PathState& state = states[static_cast<std::size_t>(f)];
      steps += state.solution.iterations;
      // As Predict: the bias added to the fold's rows.
      const std::span<double> out = calls[static_cast<std::size_t>(f)].out;
      for (std::size_t r = 0; r < y.size(); ++r) {
        if (foldOf[r] == f) heldOut[r] = out[r] + state.solution.bias;
      }
    }
    CurvePoint p = PoolFigures(lambda, y, heldOut, binary);
    p.iterations = steps;
    // An empty bestHeldOut marks the first point, before `best` holds real figures. The copy is
    // needed because the next λ overwrites heldOut.
    if (bestHeldOut.empty() || Better(p, best)) {
      best = p;
      bestHeldOut = heldOut;
    }
    return p;
  };
  LambdaChoice choice = WalkGridAndPastEdge(grid, beyond, progress, point);
  choice.folds = folds;
  choice.heldOut = std::move(bestHeldOut);
  // The folds' mean weights, at the last λ walked (the chosen one or one
  // past it): a warm start for the fit on all rows (summed into the first
  // fold's, to need no further vector).
  std::vector<double>& sum = states[0].solution.weights;
  // Starts at 1 because the sum already holds fold 0's weights: entries 0.2, 0.4 and 0.6 from
  // three folds add up to 1.2 and are divided to 0.4.
  for (std::size_t f = 1; f < states.size(); ++f) {
    const std::vector<double>& w = states[f].solution.weights;
    for (std::size_t j = 0; j < sum.size(); ++j) sum[j] += w[j];
  }
  for (double& w : sum) w /= folds;
  choice.start = std::move(sum);
  return choice;
}

}  // namespace ridge

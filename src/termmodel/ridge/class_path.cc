/*
 * Chooses λ for one-vs-rest classes by cross-validation, with squared or logistic loss, and fits
 * the logistic classes at a given λ. Both cross-validations build their solvers per fold up front
 * and wrap them in a closure `fit(λ)`, which solves every fold, fills the held-out score matrix
 * and pools it into one curve point. WalkClasses calls the closure down the grid and then past its
 * ends; each solve after the first starts from the state the previous λ left, so the order of
 * calls matters. Row weights enter the fits, not the pooled figures.
 */
#include "termmodel/ridge/class_path.h"

#include <cmath>
#include <functional>
#include <optional>

#include "evaluation/class_metrics.h"
#include "termmodel/ridge/block_solver.h"
#include "termmodel/ridge/logistic.h"

namespace ridge {

// Each class must lie in [0, k), as it is used unchecked as an offset into the row: with k = 3,
// classes {2, 0} give 0 0 1 1 0 0.
std::vector<double> Indicators(std::span<const int> classOf, int k) {
  const auto width = static_cast<std::size_t>(k);
  std::vector<double> y(classOf.size() * width, 0.0);
  for (std::size_t r = 0; r < classOf.size(); ++r) {
    y[r * width + static_cast<std::size_t>(classOf[r])] = 1;
  }
  return y;
}

// A strict order: points equal on both figures are better in neither direction, so a caller that
// replaces its best only on true keeps the one it met first.
bool BetterClassPoint(const ClassCurvePoint& a, const ClassCurvePoint& b) {
  if (a.accuracy != b.accuracy) return a.accuracy > b.accuracy;
  return a.mse < b.mse;
}

namespace {

// The pooled figures of held-out scores (k a row) against the classes: the
// accuracy and macro F1 of the highest score, and `squares` / rows as the
// error.
ClassCurvePoint PoolClasses(double lambda, std::span<const int> classOf, int k,
                            std::span<const double> heldOut, double squares) {
  ClassCurvePoint point;
  point.lambda = lambda;
  // Divides by the rows, not by rows times k, so the error is a sum over a row's classes: squares
  // of 0.6 over two rows give 0.3.
  point.mse = squares / static_cast<double>(classOf.size());
  const std::vector<int> predicted = evaluation::PredictedClasses(heldOut, k);
  if (auto figures = evaluation::Classes(classOf, predicted, k)) {
    point.accuracy = figures->accuracy.value_or(0);
    point.macroF1 = figures->macroF1.value_or(0);
  }
  return point;
}

// The walk down the grid and past its ends, for either loss: `fit(λ)` gives
// the pooled figures at λ.
void WalkClasses(ClassLambdaChoice& choice, std::span<const double> grid, const Beyond& beyond,
                 const Progress& progress, const std::function<ClassCurvePoint(double)>& fit) {
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (progress) {
      progress("lambda " + std::to_string(i + 1) + " of up to " + std::to_string(grid.size()));
    }
    choice.curve.push_back(fit(grid[i]));
    const ClassCurvePoint& point = choice.curve.back();
    const ClassCurvePoint& best = choice.curve[choice.chosen];
    // Looks at accuracy alone, so a tie with a larger error does not end the walk. Accuracies
    // 0.70, 0.74, 0.74, 0.71 stop at the fourth point, which stays on the curve, and the smaller
    // error decides between the middle two.
    if (i > 0 && point.accuracy < best.accuracy) break;
    if (BetterClassPoint(point, best)) choice.chosen = i;
  }
  // Past an end of the grid whose λ was best.
  std::size_t past = 0;
  // The same `fit` goes on here, so a λ above the grid is solved from the states of the last λ
  // walked, not from those of the grid's first point.
  WalkPastEdgeOf(
      choice, grid.size(), beyond,
      [&](double lambda) {
        if (progress) progress("lambda past the grid's end, " + std::to_string(++past));
        return fit(lambda);
      },
      [](const ClassCurvePoint& a, const ClassCurvePoint& b) { return a.accuracy < b.accuracy; },
      BetterClassPoint);
}

}  // namespace

ClassLambdaChoice CrossValidateClasses(const Products& products, std::span<const int> classOf,
                                       int k, int folds, std::span<const double> grid,
                                       double tolerance, const Progress& progress,
                                       const Beyond& beyond, std::span<const double> weights) {
  const auto width = static_cast<std::size_t>(k);
  const double* weight = weights.empty() ? nullptr : weights.data();

  const std::size_t n = classOf.size();
  const std::vector<uint8_t> foldOf = AssignFolds(products.rows(), folds);
  const std::vector<double> y = Indicators(classOf, k);
  // One preconditioner for every fold, as CrossValidateTerms has.
  std::vector<double> diagonal(static_cast<std::size_t>(products.cols()));
  {
    const std::vector<double> ones(n, 1.0);
    // Ones with `squared` set give each column's weighted sum of squares, which is then scaled to
    // a fold's training share, 0.8 for 5 folds. A fold's true sums differ somewhat; for conjugate
    // gradients that changes the number of steps, not the optimum approached.
    products.Transpose(ones, diagonal, RowSet{.weight = weight}, /*squared=*/true);
    const double share = static_cast<double>(folds - 1) / folds;
    for (double& d : diagonal) d *= share;
  }
  std::vector<BlockRidgeProblem> problems;
  problems.reserve(static_cast<std::size_t>(folds));
  std::vector<BlockRidgeProblem::PathState> states;
  for (int f = 0; f < folds; ++f) {
    problems.emplace_back(products, y, k, RowSet{foldOf.data(), f, false, 0, weight}, diagonal);
    states.push_back(problems.back().TakePath());
  }
  std::vector<double> heldOut(n * width, 0.0);
  std::vector<double> predictions(n * width, 0.0);
  ClassLambdaChoice choice;
  // The held-out scores of the best point so far, by the walk's own rule.
  std::optional<ClassCurvePoint> best;
  // The figures at λ, every fold advanced to it from where it stands.
  const auto fit = [&](double lambda) {
    ClassCurvePoint point;
    point.lambda = lambda;
    for (int f = 0; f < folds; ++f) {
      const BlockRidgeProblem& problem = problems[static_cast<std::size_t>(f)];
      BlockRidgeProblem::PathState& state = states[static_cast<std::size_t>(f)];
      problem.Advance(state, lambda, tolerance);
      for (const int64_t steps : state.solution.iterations) point.iterations += steps;
      problem.Predict(state.solution, predictions, RowSet{foldOf.data(), f, /*only=*/true});
      for (std::size_t r = 0; r < n; ++r) {
        // Predict writes 0 for rows outside fold f, so copying them would wipe the other folds'
        // scores. Every row is in exactly one fold, so each λ refreshes the whole matrix.
        if (foldOf[r] != f) continue;
        for (std::size_t c = 0; c < width; ++c) heldOut[r * width + c] = predictions[r * width + c];
      }
    }
    double squares = 0;
    for (std::size_t e = 0; e < heldOut.size(); ++e) {
      const double d = heldOut[e] - y[e];
      squares += d * d;
    }
    // PoolClasses returns a new point with iterations at 0, so the count is kept aside and put
    // back.
    const int64_t steps = point.iterations;
    point = PoolClasses(lambda, classOf, k, heldOut, squares);
    point.iterations = steps;
    if (!best || BetterClassPoint(point, *best)) {
      best = point;
      choice.heldOut = heldOut;
    }
    return point;
  };
  WalkClasses(choice, grid, beyond, progress, fit);
  choice.folds = folds;
  // Keeps the scores only if they belong to the chosen λ. `best` is tested first, so the curve is
  // not indexed when no λ was fitted.
  if (!best || best->lambda != choice.curve[choice.chosen].lambda) choice.heldOut.clear();
  // The sum is built inside fold 0's state and then moved out, so this has to come after the last
  // call of `fit`.
  std::vector<double>& sum = states[0].solution.weights;
  for (std::size_t f = 1; f < states.size(); ++f) {
    const std::vector<double>& w = states[f].solution.weights;
    for (std::size_t j = 0; j < sum.size(); ++j) sum[j] += w[j];
  }
  for (double& w : sum) w /= folds;
  choice.start = std::move(sum);
  return choice;
}

ClassLambdaChoice CrossValidateLogisticClasses(const Products& products,
                                               std::span<const int> classOf, int k, int folds,
                                               std::span<const double> grid, double tolerance,
                                               const Progress& progress, const Beyond& beyond,
                                               std::span<const double> weights) {
  const auto width = static_cast<std::size_t>(k);
  const std::size_t n = classOf.size();
  const std::vector<uint8_t> foldOf = AssignFolds(products.rows(), folds);
  const double* weight = weights.empty() ? nullptr : weights.data();
  // Each class's indicator on its own (a problem reads one label a row).
  std::vector<std::vector<double>> y(width, std::vector<double>(n, 0.0));
  for (std::size_t r = 0; r < n; ++r) y[static_cast<std::size_t>(classOf[r])][r] = 1;
  std::vector<LogisticProblem> problems;
  problems.reserve(width * static_cast<std::size_t>(folds));
  for (int f = 0; f < folds; ++f) {
    for (std::size_t c = 0; c < width; ++c) {
      problems.emplace_back(products, y[c], RowSet{foldOf.data(), f, false, 0, weight});
    }
  }
  std::vector<Solution> states(problems.size());
  bool started = false;
  std::vector<double> heldOut(n * width, 0.0);
  std::vector<double> predictions(n, 0.0);
  ClassLambdaChoice choice;
  const auto fit = [&](double lambda) {
    int64_t steps = 0;
    for (int f = 0; f < folds; ++f) {
      for (std::size_t c = 0; c < width; ++c) {
        // The problems were added fold by fold with the classes inside, so with k = 3, fold 1 and
        // class 2 are entry 5. The first λ starts cold; later ones start from the same entry's
        // previous solution, which the result then replaces.
        const std::size_t at = static_cast<std::size_t>(f) * width + c;
        states[at] = problems[at].Solve(lambda, started ? &states[at] : nullptr, tolerance);
        steps += states[at].innerIterations;
        problems[at].Predict(states[at], predictions, RowSet{foldOf.data(), f, /*only=*/true});
        for (std::size_t r = 0; r < n; ++r) {
          if (foldOf[r] == f) heldOut[r * width + c] = predictions[r];
        }
      }
    }
    started = true;
    // The error is the Brier score of the classes' probabilities.
    double squares = 0;
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < width; ++c) {
        // heldOut keeps the raw decision values; the sigmoid is needed only for the error and,
        // being increasing, leaves the order of a row's classes as it is.
        const double d = Sigmoid(heldOut[r * width + c]) - y[c][r];
        squares += d * d;
      }
    }
    ClassCurvePoint point = PoolClasses(lambda, classOf, k, heldOut, squares);
    point.iterations = steps;
    return point;
  };
  WalkClasses(choice, grid, beyond, progress, fit);
  choice.folds = folds;
  return choice;
}

std::vector<Solution> FitLogisticClasses(const Products& products, std::span<const int> classOf,
                                         int k, double lambda, std::span<const double> weights) {
  const std::size_t n = classOf.size();
  std::vector<Solution> out;
  std::vector<double> y(n);
  for (int c = 0; c < k; ++c) {
    for (std::size_t r = 0; r < n; ++r) y[r] = classOf[r] == c ? 1 : 0;
    const RowSet rows{.weight = weights.empty() ? nullptr : weights.data()};
    // The problem is a temporary, gone before y is refilled for the next class, so one label
    // vector serves them all. Each class is fitted from scratch.
    out.push_back(LogisticProblem(products, y, rows).Solve(lambda, nullptr, kLogisticTolerance));
  }
  return out;
}

}  // namespace ridge

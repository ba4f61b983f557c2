/*
 * Chooses a ridge lambda by cross-validation. CrossValidateTerms assigns the rows to folds and
 * hands CrossValidate a fit callback. CrossValidate calls it once per fold, takes each row's
 * prediction from the fold that holds the row out, and scores each lambda on these. The callback
 * also sums iterations and weights, which CrossValidateTerms puts into the result afterwards.
 */
#include "ridge/lambda_path.h"

#include <cmath>

#include "evaluation/metrics.h"
#include "ridge/solver.h"

namespace ridge {

// Exponents run evenly from grid.high to grid.low: scale 10, high 2, low -2 and 5 steps give 1000,
// 100, 10, 1 and 0.1. A single step gives high alone, which also avoids dividing by steps - 1 = 0.
std::vector<double> LambdaGrid(double scale, const Grid& grid) {
  std::vector<double> out;
  const int steps = std::max(grid.steps, 1);
  for (int i = 0; i < steps; ++i) {
    const double e = steps == 1 ? grid.high : grid.high - (grid.high - grid.low) * i / (steps - 1);
    out.push_back(scale * std::pow(10.0, e));
  }
  return out;
}

// The fold comes from a hash of the row number alone, so repeated runs split alike, but fold sizes
// are only roughly equal. folds must be 1 to 256 for the modulus to work and the result to fit a
// uint8_t.
std::vector<uint8_t> AssignFolds(int64_t rows, int folds) {
  std::vector<uint8_t> out(static_cast<std::size_t>(rows));
  for (int64_t r = 0; r < rows; ++r) {
    uint64_t h = static_cast<uint64_t>(r) + 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    out[r] = static_cast<uint8_t>(h % static_cast<uint64_t>(folds));
  }
  return out;
}

LambdaChoice CrossValidate(std::span<const double> y, std::span<const uint8_t> foldOf, int folds,
                           std::span<const double> grid, const FoldFit& fit,
                           const Progress& progress) {
  LambdaChoice choice;
  choice.folds = folds;
  const std::size_t n = y.size();
  std::vector<std::vector<double>> heldOut(grid.size(), std::vector<double>(n, 0.0));
  std::vector<std::vector<double>> predictions;
  for (int f = 0; f < folds; ++f) {
    if (progress) progress("fold " + std::to_string(f + 1) + " of " + std::to_string(folds));
    // Zeroed for each fold; fit need only fill the rows of fold f, as the others are not read.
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
    CurvePoint point;
    point.lambda = grid[i];
    double squares = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const double d = heldOut[i][r] - y[r];
      squares += d * d;
    }
    point.mse = squares / static_cast<double>(n);
    if (auto figures = evaluation::Regression(y, heldOut[i])) point.r2 = figures->r2;
    if (binary) {
      if (auto figures = evaluation::Binary(y, heldOut[i])) point.auc = figures->auc;
    }
    choice.curve.push_back(point);
    // The point is pushed before this test so that curve[chosen] exists for the first one too. A
    // tie keeps the earlier lambda.
    if (point.mse < choice.curve[choice.chosen].mse) choice.chosen = i;
  }
  return choice;
}

LambdaChoice CrossValidateTerms(const Products& products, std::span<const double> y, int folds,
                                std::span<const double> grid, double tolerance,
                                const Progress& progress) {
  const std::vector<uint8_t> foldOf = AssignFolds(products.rows(), folds);
  std::vector<int64_t> perLambda(grid.size(), 0);
  std::vector<std::vector<double>> weightSums(grid.size());
  const FoldFit fit = [&](int fold, std::span<const double> lambdas,
                          std::vector<std::vector<double>>& predictions) {
    const RidgeProblem problem(products, y, RowSet{foldOf.data(), fold});
    problem.SolvePath(lambdas, tolerance, [&](std::size_t i, const Solution& s) {
      perLambda[i] += s.iterations;
      std::vector<double>& sum = weightSums[i];
      sum.resize(s.weights.size(), 0.0);
      for (std::size_t j = 0; j < sum.size(); ++j) sum[j] += s.weights[j];
      problem.Predict(s, predictions[i], RowSet{foldOf.data(), fold, /*only=*/true});
    });
  };
  LambdaChoice choice = CrossValidate(y, foldOf, folds, grid, fit, progress);
  for (std::size_t i = 0; i < grid.size(); ++i) choice.curve[i].iterations = perLambda[i];
  // start becomes the mean over the folds of the weights fitted at the chosen lambda. This
  // indexing needs a non-empty grid.
  choice.start = std::move(weightSums[choice.chosen]);
  for (double& w : choice.start) w /= folds;
  return choice;
}

}  // namespace ridge

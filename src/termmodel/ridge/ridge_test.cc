#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "termmodel/ridge/dense_testing.h"
#include "termmodel/ridge/lambda_path.h"
#include "termmodel/ridge/projection.h"
#include "termmodel/ridge/solver.h"
#include "termmodel/ridge/workers.h"

namespace ridge {
namespace {

using termfeatures::CsrMatrix;

// A random sparse N x m matrix (about `density` of the entries set, each row
// at least one) and labels from a sparse linear model plus noise.
struct RandomProblem {
  CsrMatrix x;
  std::vector<double> y;
};

RandomProblem MakeProblem(int64_t n, int64_t m, double density, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  RandomProblem p;
  p.x.rows = n;
  p.x.cols = m;
  std::vector<double> truth(static_cast<std::size_t>(m));
  for (double& t : truth) t = u(g) < 0.3 ? u(g) * 4 - 2 : 0;
  for (int64_t r = 0; r < n; ++r) {
    double label = 0.5;
    for (int64_t c = 0; c < m; ++c) {
      if (u(g) >= density && !(c == r % m)) continue;
      const double v = u(g) * 2;
      p.x.col.push_back(static_cast<uint32_t>(c));
      p.x.value.push_back(v);
      label += v * truth[static_cast<std::size_t>(c)];
    }
    p.x.rowStart.push_back(p.x.nonZeros());
    p.y.push_back(label + (u(g) - 0.5));
  }
  return p;
}

using testing::Dense;
using testing::DenseRidge;

// The held-out predictions of the folds' dense optima on the features `a`
// (rows by folds of AssignFolds), and their mean squared error.
double DenseHeldOutMse(const Eigen::MatrixXd& a, std::span<const double> y, int folds,
                       double lambda) {
  const std::vector<uint8_t> foldOf = AssignFolds(a.rows(), folds);
  double squares = 0;
  for (int f = 0; f < folds; ++f) {
    std::vector<Eigen::Index> kept;
    for (Eigen::Index r = 0; r < a.rows(); ++r) {
      if (foldOf[r] != f) kept.push_back(r);
    }
    Eigen::MatrixXd part(static_cast<Eigen::Index>(kept.size()), a.cols());
    std::vector<double> partY;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      part.row(static_cast<Eigen::Index>(k)) = a.row(kept[k]);
      partY.push_back(y[kept[k]]);
    }
    const Eigen::VectorXd w = DenseRidge(part, partY, lambda);
    for (Eigen::Index r = 0; r < a.rows(); ++r) {
      if (foldOf[r] == f) squares += std::pow(w(0) + a.row(r).dot(w.tail(a.cols())) - y[r], 2);
    }
  }
  return squares / static_cast<double>(a.rows());
}

// XᵀX·v in one pass, over all rows, the rows outside a fold and the fold
// alone, against the dense product; it also returns the sum of X·v.
TEST(RidgeProducts, GramMatchesTheDenseProductOnEveryRowSet) {
  const RandomProblem p = MakeProblem(70, 50, 0.1, 3);
  const std::vector<uint8_t> folds = AssignFolds(p.x.rows, 3);
  std::vector<double> v(50);
  for (std::size_t j = 0; j < v.size(); ++j) v[j] = std::sin(static_cast<double>(j));
  const Eigen::MatrixXd a = Dense(p.x);
  Workers workers(2);
  const Products products(p.x, workers, /*blocks=*/3);
  for (const RowSet set : {RowSet{}, RowSet{folds.data(), 1}, RowSet{folds.data(), 1, true}}) {
    Eigen::MatrixXd kept = a;
    for (int64_t r = 0; r < p.x.rows; ++r) {
      if (!set.Has(r)) kept.row(r).setZero();
    }
    const Eigen::VectorXd u = kept * Eigen::Map<const Eigen::VectorXd>(v.data(), 50);
    const Eigen::VectorXd want = kept.transpose() * u;
    std::vector<double> got(50);
    EXPECT_NEAR(products.Gram(v, got, set), u.sum(), 1e-10);
    for (int j = 0; j < 50; ++j) EXPECT_NEAR(got[j], want(j), 1e-10) << j;
  }
}

// An exception from any worker's task comes back from Run once every worker
// has returned, the calling thread's first; it is thrown once, and the team
// serves the next Run.
TEST(RidgeWorkers, RunThrowsWhatATaskThrewOnce) {
  Workers workers(3);
  ASSERT_EQ(workers.count(), 3);
  std::atomic<int> returned{0};
  const auto failing = [&](std::initializer_list<int> throwing) {
    return [&returned, throwing](int w) {
      for (const int t : throwing) {
        if (t == w) throw std::runtime_error("worker " + std::to_string(w));
      }
      ++returned;
    };
  };
  const struct {
    std::initializer_list<int> throwing;
    const char* thrown;
  } cases[] = {{{2}, "worker 2"}, {{0, 1}, "worker 0"}, {{0}, "worker 0"}, {{1, 2}, nullptr}};
  for (const auto& c : cases) {
    returned = 0;
    try {
      workers.Run(failing(c.throwing));
      ADD_FAILURE() << "nothing thrown, " << c.throwing.size() << " tasks failing";
    } catch (const std::runtime_error& e) {
      if (c.thrown != nullptr) {
        EXPECT_STREQ(e.what(), c.thrown);
      }
    }
    EXPECT_EQ(returned, 3 - static_cast<int>(c.throwing.size()));
    returned = 0;
    EXPECT_NO_THROW(workers.Run(failing({}))) << "an exception of an earlier Run came back";
    EXPECT_EQ(returned, 3);
  }
}

// The solver reaches the optimum of the penalised objective, with the bias
// free: against the dense solve, and with its own residual recomputed.
TEST(RidgeSolver, ReachesTheDenseOptimum) {
  struct Case {
    int64_t n, m;
    double density, lambda;
  };
  for (const Case c : {Case{60, 40, 0.2, 0.5}, Case{40, 90, 0.1, 3}, Case{200, 150, 0.05, 0.01}}) {
    SCOPED_TRACE(c.n * 1000 + c.m);
    const RandomProblem p = MakeProblem(c.n, c.m, c.density, static_cast<uint64_t>(c.n));
    Workers workers(2);
    const Products products(p.x, workers);
    const RidgeProblem problem(products, p.y);
    const Solution s = problem.SolveExactly(c.lambda);
    const Eigen::MatrixXd a = Dense(p.x);
    const Eigen::VectorXd want = DenseRidge(a, p.y, c.lambda);
    // The gradient at θ, recomputed densely, is at most 10⁻⁴ of its value at
    // θ = 0 (the final fit's promise), and the solver reports it.
    const Eigen::MatrixXd centred = a.rowwise() - a.colwise().mean();
    const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(p.y.data(), c.n);
    const Eigen::VectorXd rhs = centred.transpose() * (y.array() - y.mean()).matrix();
    const Eigen::VectorXd got = Eigen::Map<const Eigen::VectorXd>(s.weights.data(), c.m);
    const Eigen::VectorXd gradient = centred.transpose() * (centred * got) + c.lambda * got - rhs;
    EXPECT_LE(gradient.norm(), 1e-4 * rhs.norm());
    EXPECT_NEAR(s.residualRatio, gradient.norm() / rhs.norm(), 1e-9);
    // The weights, the bias and the predictions lie near the dense
    // optimum's (the dense solve's own error is below 1e-12 here; these
    // cases stay within a third of the bounds).
    EXPECT_LE((got - want.tail(c.m)).norm(), 5e-3 * want.tail(c.m).norm());
    EXPECT_NEAR(s.bias, want(0), 5e-3 * std::abs(want(0)));
    const Eigen::VectorXd predictions = (a * got).array() + s.bias;
    const Eigen::VectorXd optimum = (a * want.tail(c.m)).array() + want(0);
    EXPECT_LE((predictions - optimum).norm(), 1e-3 * optimum.norm());
  }
}

// maxIterations caps the steps: exactly that many when the tolerance is
// out of reach.
TEST(RidgeSolver, StopsAtTheStepLimit) {
  const RandomProblem p = MakeProblem(60, 40, 0.2, 60);
  Workers workers(1);
  const Products products(p.x, workers);
  const RidgeProblem problem(products, p.y);
  for (const int64_t limit : {1, 3}) {
    EXPECT_EQ(problem.Solve(0.5, {}, 1e-300, limit).iterations, limit);
  }
}

// Shifting every label by a constant moves only the bias: it is not
// penalised (a penalised bias would shrink and leak into the weights).
TEST(RidgeSolver, TheBiasIsNotPenalised) {
  RandomProblem p = MakeProblem(80, 30, 0.15, 7);
  Workers workers(1);
  const Products products(p.x, workers);
  const Solution before = RidgeProblem(products, p.y).SolveExactly(5);
  for (double& v : p.y) v += 1000;
  const Solution after = RidgeProblem(products, p.y).SolveExactly(5);
  EXPECT_NEAR(after.bias - before.bias, 1000, 1e-6);
  for (std::size_t j = 0; j < before.weights.size(); ++j) {
    EXPECT_NEAR(after.weights[j], before.weights[j], 1e-8);
  }
}

// Products, solutions and the cross-validated curve are the same to the bit
// for 1, 2 or 3 workers.
TEST(RidgeSolver, ResultsDoNotDependOnTheWorkers) {
  const RandomProblem p = MakeProblem(500, 300, 0.03, 11);
  std::vector<std::vector<uint64_t>> bits;
  for (int team : {1, 2, 3}) {
    Workers workers(team);
    const Products products(p.x, workers, /*blocks=*/4);
    const Solution s = RidgeProblem(products, p.y).SolveExactly(0.3);
    const std::vector<double> grid = LambdaGrid(1.0, {.low = -1, .high = 1, .steps = 3});
    const LambdaChoice choice = CrossValidateTerms(products, p.y, 5, grid, kCvTolerance);
    std::vector<uint64_t> b{std::bit_cast<uint64_t>(s.bias)};
    for (double w : s.weights) b.push_back(std::bit_cast<uint64_t>(w));
    for (const CurvePoint& point : choice.curve) b.push_back(std::bit_cast<uint64_t>(point.mse));
    bits.push_back(std::move(b));
  }
  EXPECT_EQ(bits[0], bits[1]);
  EXPECT_EQ(bits[0], bits[2]);
}

// The walk along the grid: every point's figures are those of the folds
// solved alone (to the dense optimum here), the chosen point is the best of
// the curve by the rule (AUC for 0/1 labels, the error otherwise), and the
// walk stops right after the first point worse than the best.
TEST(RidgeLambdaPath, WalksTheGridUntilTheFigureWorsens) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    RandomProblem p = MakeProblem(300, 120, 0.05, binary ? 7 : 6);
    if (binary) {
      std::vector<double> sorted = p.y;
      std::nth_element(sorted.begin(), sorted.begin() + 150, sorted.end());
      for (double& v : p.y) v = v > sorted[150] ? 1 : 0;
    }
    Workers workers(2);
    const Products products(p.x, workers);
    const std::vector<double> grid = LambdaGrid(1.0, {.low = -4, .high = 3, .steps = 15});
    const LambdaChoice choice = CrossValidateTerms(products, p.y, 5, grid, 1e-12);
    const std::size_t points = choice.curve.size();
    ASSERT_GE(points, 2u);
    const CurvePoint& best = choice.curve[choice.chosen];
    for (std::size_t i = 0; i < points; ++i) {
      const CurvePoint& c = choice.curve[i];
      if (binary) {
        EXPECT_LE(*c.auc, *best.auc) << i;
      } else {
        EXPECT_GE(c.mse, best.mse) << i;
      }
    }
    // The walk ends at the grid's end or right after a point worse than the
    // best; the points between the best and that one tie with it.
    EXPECT_TRUE(points == grid.size() || Worse(choice.curve.back(), best)) << points;
    for (std::size_t i = choice.chosen + 1; i + 1 < points; ++i) {
      EXPECT_FALSE(Worse(choice.curve[i], best) || Better(choice.curve[i], best)) << i;
    }
    EXPECT_LT(points, grid.size());  // this grid reaches far past the optimum
    if (binary) {
      // Here the smallest error is elsewhere on the curve: the rule matters.
      std::size_t smallest = 0;
      for (std::size_t i = 0; i < points; ++i) {
        if (choice.curve[i].mse < choice.curve[smallest].mse) smallest = i;
      }
      EXPECT_NE(smallest, choice.chosen);
    }

    // Each point again, from the dense optimum of every fold.
    const Eigen::MatrixXd a = Dense(p.x);
    for (std::size_t i = 0; i < points; ++i) {
      EXPECT_NEAR(choice.curve[i].mse, DenseHeldOutMse(a, p.y, 5, grid[i]), 1e-9) << i;
      EXPECT_EQ(choice.curve[i].auc.has_value(), binary);
    }
  }
}

// The grid by its definition: `steps` values from scale·10^high down to
// scale·10^low, the exponents equally spaced, both ends included.
TEST(RidgeLambdaPath, TheGridSpansItsEndsInEqualSteps) {
  const std::vector<double> standard = LambdaGrid(1.0);
  ASSERT_EQ(standard.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(standard[i], std::pow(10.0, 1.5 - 0.5 * i), 1e-12) << i;
  const std::vector<double> small = LambdaGrid(2.0, {.low = -1, .high = 1, .steps = 3});
  ASSERT_EQ(small.size(), 3u);
  EXPECT_NEAR(small[0], 20, 1e-12);
  EXPECT_NEAR(small[1], 2, 1e-12);
  EXPECT_NEAR(small[2], 0.2, 1e-12);
  EXPECT_EQ(LambdaGrid(3.0, {.low = -1, .high = 1, .steps = 1}), std::vector<double>{30.0});
}

// Where every λ ranks the held-out rows perfectly (AUC 1), only the error
// tells them apart, on both paths: here one column holds the 1s and another
// the 0s. The λ kept is the one of smallest held-out error among those
// walked; of two points equal on every figure neither is better, and the
// walk keeps the first met (the larger λ).
TEST(RidgeLambdaPath, AnAucTieIsBrokenByTheError) {
  CsrMatrix x;
  std::vector<double> y;
  x.rows = 60;
  x.cols = 3;
  for (int r = 0; r < 60; ++r) {
    const bool one = r % 3 == 0;
    x.col.push_back(one ? 0 : 1);
    x.value.push_back(1);
    x.col.push_back(2);
    x.value.push_back(0.5 + r % 5);  // the same for both labels
    x.rowStart.push_back(x.nonZeros());
    y.push_back(one ? 1 : 0);
  }
  Workers workers(2);
  const Products products(x, workers);
  const std::vector<double> grid = LambdaGrid(1.0);
  const LambdaChoice terms = CrossValidateTerms(products, y, 3, grid, 1e-10);
  auto projection = Project(products, 3);
  ASSERT_TRUE(projection) << projection.error();
  const LambdaChoice components = CrossValidateComponents(*projection, y, 3, grid);
  for (const LambdaChoice* choice : {&terms, &components}) {
    ASSERT_GE(choice->curve.size(), 2u);
    std::size_t smallest = 0;
    for (std::size_t i = 0; i < choice->curve.size(); ++i) {
      EXPECT_EQ(choice->curve[i].auc, 1.0) << choice->curve[i].lambda;
      if (choice->curve[i].mse < choice->curve[smallest].mse) smallest = i;
    }
    EXPECT_NE(choice->curve[0].mse, choice->curve[1].mse);
    EXPECT_EQ(choice->chosen, smallest);
  }
  CurvePoint a{.lambda = 1, .mse = 0.2, .r2 = 0.5, .auc = 0.9, .binary = true};
  CurvePoint b{.lambda = 0.1, .mse = 0.1, .r2 = 0.6, .auc = 0.9, .binary = true};
  EXPECT_FALSE(Better(a, b));
  EXPECT_TRUE(Better(b, a));
  b.mse = a.mse;
  EXPECT_FALSE(Better(a, b));
  EXPECT_FALSE(Better(b, a));
  a.binary = b.binary = false;
  a.auc = b.auc = std::nullopt;
  EXPECT_FALSE(Better(a, b));
  EXPECT_FALSE(Better(b, a));
}

// The component path's curve: each fold fitted on the rows outside it and
// judged on its own, as the dense closed form on the projected features
// gives it.
TEST(RidgeLambdaPath, TheComponentCurveIsHeldOut) {
  const RandomProblem p = MakeProblem(120, 90, 0.05, 5);
  Workers workers(2);
  const Products products(p.x, workers);
  auto projection = Project(products, 6);
  ASSERT_TRUE(projection) << projection.error();
  const Eigen::MatrixXd f =
      Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
          projection->features.data(), p.x.rows, projection->components);
  const std::vector<double> grid = LambdaGrid(1.0, {.low = -2, .high = 1, .steps = 4});
  const LambdaChoice choice = CrossValidateComponents(*projection, p.y, 3, grid);
  ASSERT_EQ(choice.curve.size(), grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    EXPECT_NEAR(choice.curve[i].mse, DenseHeldOutMse(f, p.y, 3, grid[i]), 1e-9) << i;
  }
}

// Past an end of the grid. The reference: the rule (smallest error; a tie
// goes on) applied to the dense held-out errors of the grid's λ, then, when
// the best is at an end, of the λ past it until one is worse than the best or
// kEdgePoints are walked.
struct ReferenceWalk {
  std::vector<double> lambdas;  // largest first, as the curve
  std::size_t chosen = 0;
  Edge edge;
};
ReferenceWalk WalkByReference(std::span<const double> grid, const Beyond& beyond,
                              const std::function<double(double)>& mse, bool wholeGrid) {
  std::vector<double> walked;
  std::vector<double> errors;
  std::size_t best = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    walked.push_back(grid[i]);
    errors.push_back(mse(grid[i]));
    if (!wholeGrid && i > 0 && errors[i] > errors[best]) break;
    if (errors[i] < errors[best]) best = i;
  }
  ReferenceWalk out;
  const bool below = best + 1 == grid.size();
  if (best != 0 && !below) {
    out.lambdas = walked;
    out.chosen = best;
    return out;
  }
  out.edge.side = below ? Edge::Side::kBelow : Edge::Side::kAbove;
  double bestError = errors[best];
  std::optional<std::size_t> pastBest;
  std::vector<double> past;
  for (const double lambda : below ? beyond.below : beyond.above) {
    past.push_back(lambda);
    const double e = mse(lambda);
    if (e > bestError) {
      out.edge.turned = true;
      break;
    }
    if (e < bestError) {
      bestError = e;
      pastBest = past.size() - 1;
    }
  }
  out.edge.added = past.size();
  if (below) {
    out.lambdas = walked;
    out.lambdas.insert(out.lambdas.end(), past.begin(), past.end());
    out.chosen = pastBest ? walked.size() + *pastBest : best;
  } else {
    out.lambdas.assign(past.rbegin(), past.rend());
    out.lambdas.insert(out.lambdas.end(), walked.begin(), walked.end());
    out.chosen = pastBest ? past.size() - 1 - *pastBest : past.size();
  }
  return out;
}

// At an end of the grid the walk goes on past it, on both paths, until the
// curve turns or the limit: here the best λ lies below the grid (reached,
// and far below), above it (pure noise: the mean is the best guess), and
// inside it, where nothing is added and the curve is the walk's alone.
TEST(RidgeLambdaPath, AtAnEndOfTheGridTheWalkGoesOnPastIt) {
  struct Case {
    const char* name;
    uint64_t seed;
    bool noise;  // labels shuffled away from the rows
    Grid grid;
    Edge::Side side;
    bool turned;
  };
  const Case cases[] = {
      {"best a little below",
       6,
       false,
       {.low = 0.5, .high = 2, .steps = 4},
       Edge::Side::kBelow,
       true},
      {"best far below", 6, false, {.low = 1.5, .high = 3, .steps = 4}, Edge::Side::kBelow, false},
      {"best above", 8, true, {.low = 0, .high = 2, .steps = 5}, Edge::Side::kAbove, true},
      {"best inside", 6, false, {.low = -2, .high = 1, .steps = 7}, Edge::Side::kInside, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RandomProblem p = MakeProblem(300, 120, 0.05, c.seed);
    if (c.noise) {
      std::mt19937_64 g(1);
      std::shuffle(p.y.begin(), p.y.end(), g);
    }
    Workers workers(2);
    const Products products(p.x, workers);
    const std::vector<double> grid = LambdaGrid(1.0, c.grid);
    const Beyond beyond = LambdaGridBeyond(1.0, c.grid);
    const Eigen::MatrixXd a = Dense(p.x);
    const auto denseMse = [&](double lambda) { return DenseHeldOutMse(a, p.y, 5, lambda); };
    const ReferenceWalk want = WalkByReference(grid, beyond, denseMse, /*wholeGrid=*/false);
    ASSERT_EQ(want.edge.side, c.side);  // the case is what its name says
    ASSERT_EQ(want.edge.turned, c.turned);
    if (c.side == Edge::Side::kBelow) {
      ASSERT_GE(want.chosen, grid.size());
    } else if (c.side == Edge::Side::kAbove) {
      ASSERT_LT(want.chosen, want.edge.added);
    }

    const LambdaChoice got = CrossValidateTerms(products, p.y, 5, grid, 1e-12, {}, beyond);
    EXPECT_EQ(got.edge.side, want.edge.side);
    EXPECT_EQ(got.edge.added, want.edge.added);
    EXPECT_EQ(got.edge.turned, want.edge.turned);
    EXPECT_EQ(got.chosen, want.chosen);
    ASSERT_EQ(got.curve.size(), want.lambdas.size());
    for (std::size_t i = 0; i < got.curve.size(); ++i) {
      EXPECT_EQ(got.curve[i].lambda, want.lambdas[i]) << i;
      EXPECT_NEAR(got.curve[i].mse, denseMse(want.lambdas[i]), 1e-9) << i;
    }
    if (!c.turned) {
      EXPECT_EQ(got.edge.added, c.side == Edge::Side::kInside ? 0u : 4u);
    }

    // The component path, on the dense closed form of its features.
    auto projection = Project(products, 8);
    ASSERT_TRUE(projection) << projection.error();
    const Eigen::MatrixXd f =
        Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
            projection->features.data(), p.x.rows, projection->components);
    const auto componentMse = [&](double lambda) { return DenseHeldOutMse(f, p.y, 3, lambda); };
    const ReferenceWalk wantK = WalkByReference(grid, beyond, componentMse, /*wholeGrid=*/true);
    const LambdaChoice gotK = CrossValidateComponents(*projection, p.y, 3, grid, {}, beyond);
    EXPECT_EQ(gotK.edge.side, wantK.edge.side);
    EXPECT_EQ(gotK.edge.added, wantK.edge.added);
    EXPECT_EQ(gotK.chosen, wantK.chosen);
    ASSERT_EQ(gotK.curve.size(), wantK.lambdas.size());
    for (std::size_t i = 0; i < gotK.curve.size(); ++i) {
      EXPECT_EQ(gotK.curve[i].lambda, wantK.lambdas[i]) << i;
      EXPECT_NEAR(gotK.curve[i].mse, componentMse(wantK.lambdas[i]), 1e-9) << i;
    }
  }
}

// The λ past the grid continue its exponents: 10^-2 and 10^-2.5 after the
// default grid's 10^-1.5, 10^2 after its 10^1.5; none for one point.
TEST(RidgeLambdaPath, ThePointsPastTheGridKeepItsSpacing) {
  const Beyond beyond = LambdaGridBeyond(2.0, {});
  ASSERT_EQ(beyond.below.size(), static_cast<std::size_t>(kEdgePoints));
  ASSERT_EQ(beyond.above.size(), static_cast<std::size_t>(kEdgePoints));
  for (int k = 1; k <= kEdgePoints; ++k) {
    EXPECT_NEAR(beyond.below[k - 1], 2.0 * std::pow(10.0, -1.5 - 0.5 * k), 1e-15) << k;
    EXPECT_NEAR(beyond.above[k - 1], 2.0 * std::pow(10.0, 1.5 + 0.5 * k), 1e-9) << k;
  }
  EXPECT_EQ(LambdaGridBeyond(1.0, {}).below[0], 0.01);
  EXPECT_TRUE(LambdaGridBeyond(1.0, {.low = 0, .high = 0, .steps = 1}).below.empty());
}

// The walk's rule on hand-made figures: it goes on through ties on the figure
// and stops right after the first point strictly worse than the best before
// it; of points tied on the AUC the smallest error wins, and of points tied
// on everything the first (the larger λ).
TEST(RidgeLambdaPath, TheWalkGoesOnThroughTiesAndStopsAtTheFirstWorse) {
  const std::vector<double> grid = {100, 10, 1, 0.1, 0.01};
  const struct {
    const char* name;
    bool binary;
    std::vector<std::pair<double, double>> figures;  // (AUC, error) per λ of the grid
    double lambda;                                   // the one chosen
    std::size_t walked;
  } cases[] = {
      {"an AUC tie before a better one",
       true,
       {{0.8, 0.20}, {0.8, 0.25}, {0.9, 0.30}, {0.85, 0.10}, {0.99, 0.05}},
       1,
       4},
      {"tied AUCs, the smallest error",
       true,
       {{0.9, 0.20}, {0.9, 0.15}, {0.9, 0.18}, {0.8, 0.01}, {0.99, 0.01}},
       10,
       4},
      {"tied on every figure, the larger lambda",
       true,
       {{0.9, 0.20}, {0.9, 0.20}, {0.9, 0.20}, {0.9, 0.30}, {0.9, 0.25}},
       100,
       5},
      {"an error tie before a smaller one",
       false,
       {{0, 0.50}, {0, 0.50}, {0, 0.40}, {0, 0.45}, {0, 0.30}},
       1,
       4},
      {"worse at once", false, {{0, 0.50}, {0, 0.60}, {0, 0.10}, {0, 0.10}, {0, 0.10}}, 100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t fits = 0;
    const LambdaChoice choice = Walk(grid.size(), [&](std::size_t i) {
      ++fits;
      CurvePoint point;
      point.lambda = grid[i];
      point.binary = c.binary;
      if (c.binary) point.auc = c.figures[i].first;
      point.mse = c.figures[i].second;
      return point;
    });
    EXPECT_EQ(fits, c.walked);
    EXPECT_EQ(choice.curve.size(), c.walked);
    EXPECT_EQ(choice.curve[choice.chosen].lambda, c.lambda);
  }
}

// The component path: its features are X V_K of the dense SVD (up to sign),
// and its predictions those of the dense closed form on them.
TEST(RidgeProjection, MatchesTheDenseClosedFormOnProjectedFeatures) {
  struct Case {
    int64_t n, m, k;
  };
  // Small (dense eigensolver), and both Lanczos sides.
  for (const Case c : {Case{50, 80, 4}, Case{400, 700, 6}, Case{900, 350, 5}}) {
    SCOPED_TRACE(c.n * 1000 + c.m);
    const RandomProblem p = MakeProblem(c.n, c.m, 0.02, static_cast<uint64_t>(c.m));
    Workers workers(2);
    const Products products(p.x, workers);
    auto projection = Project(products, c.k);
    ASSERT_TRUE(projection) << projection.error();
    ASSERT_EQ(projection->components, c.k);
    EXPECT_TRUE(projection->note.empty());

    const Eigen::MatrixXd a = Dense(p.x);
    Eigen::BDCSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinV);
    const Eigen::MatrixXd f = a * svd.matrixV().leftCols(c.k);
    for (int64_t j = 0; j < c.k; ++j) {
      EXPECT_NEAR(projection->sigma[j], svd.singularValues()(j), 1e-9 * svd.singularValues()(0));
      double dot = 0;
      for (int64_t r = 0; r < c.n; ++r) dot += f(r, j) * projection->features[r * c.k + j];
      EXPECT_NEAR(std::abs(dot), f.col(j).squaredNorm(), 1e-8 * f.col(j).squaredNorm());
    }
    const double lambda = 2;
    const Eigen::VectorXd want = DenseRidge(f, p.y, lambda);
    const Eigen::VectorXd predictions = want(0) + (f * want.tail(c.k)).array();
    const SpectralRidge ridge(projection->features, c.k, p.y);
    std::vector<double> got(static_cast<std::size_t>(c.n));
    ridge.Predict(ridge.Solve(lambda), got);
    for (int64_t r = 0; r < c.n; ++r) EXPECT_NEAR(got[r], predictions(r), 1e-8) << r;
  }
}

TEST(RidgeProjection, ComponentsBeyondTheRank) {
  // Rank 2: every row is a multiple of one of two patterns.
  CsrMatrix x;
  x.rows = 6;
  x.cols = 3;
  for (int r = 0; r < 6; ++r) {
    if (r % 2 == 0) {
      x.col.insert(x.col.end(), {0, 1});
      x.value.insert(x.value.end(), {1.0 + r, 2.0 + 2 * r});
    } else {
      x.col.push_back(2);
      x.value.push_back(r);
    }
    x.rowStart.push_back(x.nonZeros());
  }
  Workers workers(1);
  const Products products(x, workers);
  auto p = Project(products, 5);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->components, 2);
  EXPECT_EQ(p->note, "5 components asked for, but the matrix has rank 2: using 2");
  EXPECT_FALSE(Project(products, 0));
}

}  // namespace
}  // namespace ridge

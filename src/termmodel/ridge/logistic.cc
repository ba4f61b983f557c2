/*
 * Fits and cross-validates L2-penalised logistic models with a trust-region Newton minimiser.
 * LogisticLoss gives that minimiser the value, gradient and curvature: Value scores a candidate
 * point, Accept makes the last candidate current, and HessianTimes works at the accepted point, so
 * the order of calls matters. LogisticProblem summarises the labels once, then builds a fresh
 * LogisticLoss for each solve or diagnostic. CrossValidateLogistic keeps one problem and one
 * solution per fold, and hands the grid walk a function that refits every fold at a given λ and
 * pools the held-out scores.
 */
#include "termmodel/ridge/logistic.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "termmodel/ridge/trust_region.h"

namespace ridge {

// Each branch exponentiates a number that is not positive, so e^… stays within [0, 1]. The second
// form at h = 800 would be inf/inf, a NaN; at h = −800 it gives 0.
double Sigmoid(double h) {
  if (h >= 0) return 1 / (1 + std::exp(-h));
  const double e = std::exp(h);
  return e / (1 + e);
}

namespace {

// log(1 + e^h), without overflow.
double Softplus(double h) { return std::max(h, 0.0) + std::log1p(std::exp(-std::abs(h))); }

// The objective on θ = (θ0, θ_1 .. θ_m) for ridge/trust_region. The sums
// over rows are taken in row order and those over the weights in order, so
// they do not depend on the workers either.
class LogisticLoss final : public SmoothObjective {
 public:
  LogisticLoss(const Products& products, std::span<const double> y, RowSet set, double lambda)
      : products_(products),
        y_(y),
        set_(set),
        lambda_(lambda),
        n_(static_cast<std::size_t>(products.rows())),
        h_(n_, 0.0),
        candidateH_(n_, 0.0),
        curvature_(n_, 0.0),
        slope_(n_, 0.0),
        candidate_(static_cast<std::size_t>(products.cols()) + 1, 0.0),
        current_(candidate_.size(), 0.0) {}

  std::size_t size() const override { return candidate_.size(); }

  // Writes only the candidate's buffers: the current point's scores and curvature stay intact, so
  // a rejected step needs no undoing.
  double Value(std::span<const double> theta) override {
    std::copy(theta.begin(), theta.end(), candidate_.begin());
    products_.Forward(theta.subspan(1), candidateH_, set_);
    double loss = 0;
    for (std::size_t r = 0; r < n_; ++r) {
      if (!set_.Has(static_cast<int64_t>(r))) continue;
      const double h = candidateH_[r] + theta[0];
      candidateH_[r] = h;
      // For y = 1 and h = 2 this is 2.127 − 2 = 0.127, which is log(1 + e^−2).
      loss += set_.Weight(static_cast<int64_t>(r)) * (Softplus(h) - y_[r] * h);
    }
    return loss + 0.5 * lambda_ * SquaredWeights(theta);
  }

  // Must follow a Value call at the point being accepted, whose scores it reuses instead of
  // running Forward again. A second Accept without a Value between would swap the older point back
  // in.
  void Accept(std::span<double> gradient, std::span<double> diagonal) override {
    std::swap(h_, candidateH_);
    std::swap(current_, candidate_);
    double slopeSum = 0;
    double curvatureSum = 0;
    for (std::size_t r = 0; r < n_; ++r) {
      if (!set_.Has(static_cast<int64_t>(r))) continue;
      const double p = Sigmoid(h_[r]);
      // The row loss's first and second derivatives in h: at h = 0 with y = 1, p is 0.5, the slope
      // −0.5 and the curvature 0.25.
      slope_[r] = p - y_[r];
      curvature_[r] = p * (1 - p);
      // The products weigh the rows themselves; these two sums are the bias's.
      const double w = set_.Weight(static_cast<int64_t>(r));
      slopeSum += w * slope_[r];
      curvatureSum += w * curvature_[r];
    }
    // The bias acts as a column of ones, so its gradient and diagonal entries are plain weighted
    // sums, with no λ added.
    gradient[0] = slopeSum;
    diagonal[0] = curvatureSum;
    products_.Transpose(slope_, gradient.subspan(1), set_);
    // The Hessian's diagonal for a term sums curvature times the squared feature value, hence the
    // squared entries here.
    products_.Transpose(curvature_, diagonal.subspan(1), set_, /*squared=*/true);
    products_.ForColumns([&](int, std::size_t begin, std::size_t end) {
      for (std::size_t j = begin; j < end; ++j) {
        gradient[j + 1] += lambda_ * current_[j + 1];
        diagonal[j + 1] += lambda_;
      }
    });
  }

  // Uses the curvature left by the last Accept, so it is valid only after one. v[0] goes in as the
  // bias's part, and the returned sum is the bias's row of the product.
  void HessianTimes(std::span<const double> v, std::span<double> out) override {
    out[0] = products_.WeightedGram(v.subspan(1), v[0], curvature_, out.subspan(1), set_);
    products_.ForColumns([&](int, std::size_t begin, std::size_t end) {
      for (std::size_t j = begin; j < end; ++j) out[j + 1] += lambda_ * v[j + 1];
    });
  }

  // The current point's decision values (rows of the set).
  std::span<const double> scores() const { return h_; }

 private:
  // Starts at 1 to leave the bias out of the penalty, in step with the λ terms in Accept and
  // HessianTimes.
  static double SquaredWeights(std::span<const double> theta) {
    double s = 0;
    for (std::size_t j = 1; j < theta.size(); ++j) s += theta[j] * theta[j];
    return s;
  }

  const Products& products_;
  std::span<const double> y_;
  RowSet set_;
  double lambda_;
  // Declared ahead of the vectors because members are initialised in declaration order and their
  // sizes come from it; candidate_ precedes current_ for the same reason.
  std::size_t n_;
  std::vector<double> h_;           // decision values at the current point
  std::vector<double> candidateH_;  // and at the candidate
  std::vector<double> curvature_;   // p(1 − p) at the current point
  std::vector<double> slope_;       // p − y there
  std::vector<double> candidate_;
  std::vector<double> current_;
};

}  // namespace

// Keeps a reference to the products and a view of the labels, so both must outlive the problem.
LogisticProblem::LogisticProblem(const Products& products, std::span<const double> y, RowSet set)
    : products_(products), y_(y), set_(set) {
  const int64_t n = products.rows();
  for (int64_t r = 0; r < n; ++r) {
    if (!set.Has(r)) continue;
    ++count_;
    weightSum_ += set.Weight(r);
    if (y[r] == 1) {
      ++ones_;
      onesWeight_ += set.Weight(r);
    }
  }
  // With one label value, or no rows, referenceNorm_ stays 0 and Solve takes its closed form.
  if (ones_ == 0 || ones_ == count_) return;
  // With zero weights and the log-odds bias, every row's probability is this mean, so z is p − y
  // there. Labels 1, 0, 0, 0 give a mean of 0.25 and z = −0.75, 0.25, 0.25, 0.25, which sums to 0.
  const double mean = onesWeight_ / weightSum_;
  std::vector<double> z(static_cast<std::size_t>(n), 0.0);
  for (int64_t r = 0; r < n; ++r) {
    if (set.Has(r)) z[r] = mean - y[r];
  }
  std::vector<double> g(static_cast<std::size_t>(products.cols()));
  products.Transpose(z, g, set);
  double squares = 0;
  for (const double v : g) squares += v * v;
  referenceNorm_ = std::sqrt(squares);
}

Solution LogisticProblem::Solve(double lambda, const Solution* start, double tolerance,
                                int64_t maxIterations) const {
  const auto m = static_cast<std::size_t>(products_.cols());
  Solution s;
  s.weights.assign(m, 0.0);
  // The ones' weight and all rows' (their counts without row weights).
  const double k = onesWeight_;
  const double n = weightSum_;
  // Three rows, all ones, give log(3.5/0.5) ≈ 1.95; all zeros give −1.95. The halves keep the
  // logarithm finite.
  if (ones_ == 0 || ones_ == count_) {
    s.bias = std::log((k + 0.5) / (n - k + 0.5));
    return s;
  }
  std::vector<double> theta(m + 1, 0.0);
  // A start with another number of weights is ignored and the solve begins cold.
  if (start != nullptr && start->weights.size() == m) {
    theta[0] = start->bias;
    std::copy(start->weights.begin(), start->weights.end(), theta.begin() + 1);
  } else {
    // One 1 among four rows gives log(1/3) ≈ −1.10, whose sigmoid is the mean, 0.25.
    theta[0] = std::log(k / (n - k));
  }
  LogisticLoss objective(products_, y_, set_, lambda);
  // The reference norm does not depend on λ or on the start, so a warm start does not make the
  // stopping test stricter.
  const NewtonResult result = MinimiseTrustRegion(objective, theta, referenceNorm_, tolerance,
                                                  maxIterations, products_.workers());
  s.bias = theta[0];
  std::copy(theta.begin() + 1, theta.end(), s.weights.begin());
  s.iterations = result.iterations;
  s.innerIterations = result.innerIterations;
  s.residualRatio = referenceNorm_ == 0 ? 0 : result.gradientNorm / referenceNorm_;
  return s;
}

void LogisticProblem::Predict(const Solution& s, std::span<double> out, RowSet rows) const {
  products_.Forward(s.weights, out, rows);
  for (int64_t r = 0; r < static_cast<int64_t>(out.size()); ++r) {
    if (rows.Has(r)) out[r] += s.bias;
  }
}

namespace {

// Bias first, then the weights: the layout LogisticLoss expects.
std::vector<double> Flat(const Solution& s) {
  std::vector<double> theta{s.bias};
  theta.insert(theta.end(), s.weights.begin(), s.weights.end());
  return theta;
}

}  // namespace

// Value runs first only to load the point for Accept; its result and the diagonal d are not
// needed.
double LogisticProblem::GradientRatio(double lambda, const Solution& s) const {
  if (referenceNorm_ == 0) return 0;
  LogisticLoss objective(products_, y_, set_, lambda);
  const std::vector<double> theta = Flat(s);
  objective.Value(theta);
  std::vector<double> g(theta.size());
  std::vector<double> d(theta.size());
  objective.Accept(g, d);
  double squares = 0;
  for (const double v : g) squares += v * v;
  return std::sqrt(squares) / referenceNorm_;
}

double LogisticProblem::Objective(double lambda, const Solution& s) const {
  LogisticLoss objective(products_, y_, set_, lambda);
  return objective.Value(Flat(s));
}

LambdaChoice CrossValidateLogistic(const Products& products, std::span<const double> y, int folds,
                                   std::span<const double> grid, double tolerance,
                                   const Progress& progress, const Beyond& beyond,
                                   std::span<const double> weights) {
  const std::vector<uint8_t> foldOf = AssignFolds(products.rows(), folds);
  const double* weight = weights.empty() ? nullptr : weights.data();

  // Built once per fold, so label counts and reference norms are reused at every λ. The row sets
  // point into foldOf, which must stay alive and unchanged throughout.
  std::vector<LogisticProblem> problems;
  problems.reserve(static_cast<std::size_t>(folds));
  for (int f = 0; f < folds; ++f)
    problems.emplace_back(products, y, RowSet{foldOf.data(), f, false, 0, weight});
  std::vector<Solution> states(static_cast<std::size_t>(folds));
  std::vector<double> heldOut(y.size(), 0.0);
  std::vector<double> probabilities(y.size(), 0.0);
  std::vector<double> predictions(y.size(), 0.0);
  CurvePoint best;
  std::vector<double> bestHeldOut;
  bool started = false;
  const auto point = [&](double lambda) {
    int64_t steps = 0;
    for (int f = 0; f < folds; ++f) {
      const LogisticProblem& problem = problems[static_cast<std::size_t>(f)];
      Solution& state = states[static_cast<std::size_t>(f)];
      // The old state is both the start and the target: Solve copies it into its own vector and
      // returns a separate Solution, so the overwrite comes last.
      state = problem.Solve(lambda, started ? &state : nullptr, tolerance);
      steps += state.innerIterations;
      problem.Predict(state, predictions, RowSet{foldOf.data(), f, /*only=*/true});
      for (std::size_t r = 0; r < y.size(); ++r) {
        // Every row belongs to one fold, so after the fold loop heldOut is complete; copying
        // unconditionally would overwrite the other folds' rows.
        if (foldOf[r] == f) heldOut[r] = predictions[r];
      }
    }
    started = true;
    for (std::size_t r = 0; r < y.size(); ++r) probabilities[r] = Sigmoid(heldOut[r]);
    CurvePoint p = PoolFigures(lambda, y, probabilities, /*binary=*/true);
    p.iterations = steps;
    // The same Better as the walk uses, so the saved scores belong to the λ it chooses. Emptiness
    // marks the first point.
    if (bestHeldOut.empty() || Better(p, best)) {
      best = p;
      bestHeldOut = heldOut;
    }
    return p;
  };
  LambdaChoice choice = WalkGridAndPastEdge(grid, beyond, progress, point);
  choice.folds = folds;
  // These are decision values, not the probabilities used for the figures.
  choice.heldOut = std::move(bestHeldOut);
  // The folds' mean parameters at the last λ walked, a warm start for the
  // fit on all rows: the bias first, then the weights.
  std::vector<double> start(static_cast<std::size_t>(products.cols()) + 1, 0.0);
  for (const Solution& s : states) {
    start[0] += s.bias;
    for (std::size_t j = 0; j < s.weights.size(); ++j) start[j + 1] += s.weights[j];
  }
  // A plain mean, each fold counting alike: biases −1, 0 and 0.4 give −0.2.
  for (double& v : start) v /= folds;
  choice.start = std::move(start);
  return choice;
}

}  // namespace ridge

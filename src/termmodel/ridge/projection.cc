/*
 * Turns the sparse term matrix into a few strong components and fits ridge regressions on them.
 * Project takes the leading eigenpairs of the smaller Gram matrix, from a dense solver or from
 * Lanczos steps through GramOp, and converts them to singular values, term vectors and document
 * features. SpectralRidge factors the centred normal matrix of those features once, after which
 * Solve is cheap for each λ and Predict applies the result to the rows. CrossValidateComponents
 * builds one such factorisation per fold and reuses it along the whole λ grid and past its ends.
 */
#include "termmodel/ridge/projection.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "linalg/eigentop/eigentop.h"

namespace ridge {
namespace {

constexpr double kLanczosTolerance = 1e-11;
constexpr Eigen::Index kMaxRestarts = 3000;
constexpr double kRankCut = 1e-10;

// y = XXᵀ·in (rows side) or XᵀX·in (columns side) through the products.
class GramOp {
 public:
  using Scalar = double;
  // The scratch vector holds Xᵀ·in, one value per column of X, which only the rows side needs;
  // Gram makes the columns side in one call.
  GramOp(const Products& p, bool rowsSide)
      : p_(p), rowsSide_(rowsSide), work_(static_cast<std::size_t>(rowsSide ? p.cols() : 0)) {}
  Eigen::Index rows() const { return rowsSide_ ? p_.rows() : p_.cols(); }
  Eigen::Index cols() const { return rows(); }
  void perform_op(const double* in, double* out) const {
    const auto n = static_cast<std::size_t>(rows());
    if (rowsSide_) {
      p_.Transpose({in, n}, work_);
      p_.Forward(work_, {out, n});
    } else {
      p_.Gram({in, n}, {out, n});
    }
  }

 private:
  // Held by reference: the products must outlive the operator.
  const Products& p_;
  bool rowsSide_;
  // Mutable because perform_op is const, so one operator must not run perform_op on two threads at
  // once.
  mutable std::vector<double> work_;
};

Eigen::MatrixXd DenseGram(const termfeatures::CsrMatrix& x, bool rowsSide) {
  if (!rowsSide) {
    // Each row adds the outer product of its own entries: values 1 and 2 in columns 0 and 1 add 1,
    // 2, 2 and 4 to the top left block. The work is the sum of the squared row lengths.
    Eigen::MatrixXd g = Eigen::MatrixXd::Zero(x.cols, x.cols);
    for (int64_t r = 0; r < x.rows; ++r) {
      for (int64_t a = x.rowStart[r]; a < x.rowStart[r + 1]; ++a) {
        for (int64_t b = x.rowStart[r]; b < x.rowStart[r + 1]; ++b) {
          g(x.col[a], x.col[b]) += x.value[a] * x.value[b];
        }
      }
    }
    return g;
  }
  Eigen::MatrixXd g(x.rows, x.rows);
  std::vector<double> dense(static_cast<std::size_t>(x.cols), 0.0);
  for (int64_t a = 0; a < x.rows; ++a) {
    // Row a is spread over a dense vector so that its dot product with row b needs only b's
    // entries. Values are stored, not added, so a column may occur only once in a row.
    for (int64_t e = x.rowStart[a]; e < x.rowStart[a + 1]; ++e) dense[x.col[e]] = x.value[e];
    for (int64_t b = 0; b < x.rows; ++b) {
      double dot = 0;
      for (int64_t e = x.rowStart[b]; e < x.rowStart[b + 1]; ++e)
        dot += x.value[e] * dense[x.col[e]];
      g(a, b) = dot;
    }
    // Clears just the entries row a set; otherwise they would leak into the next row's dot
    // products.
    for (int64_t e = x.rowStart[a]; e < x.rowStart[a + 1]; ++e) dense[x.col[e]] = 0;
  }
  return g;
}

}  // namespace

std::expected<Projection, std::string> Project(const Products& products, int64_t k) {
  if (k < 1)
    return std::unexpected("the number of components must be at least 1, not " + std::to_string(k));
  const termfeatures::CsrMatrix& x = products.matrix();
  if (x.nonZeros() == 0) {
    return std::unexpected(std::string("the term matrix is all zero: there is no component"));
  }
  Projection out;
  const bool rowsSide = x.rows <= x.cols;
  const int64_t side = std::min(x.rows, x.cols);
  int64_t want = k;
  if (want > side) {
    want = side;
    out.note = std::to_string(k) + " components asked for, but the matrix (" +
               std::to_string(x.rows) + " x " + std::to_string(x.cols) + ") has rank at most " +
               std::to_string(side) + ": using " + std::to_string(side);
  }
  eigentop::Eigenpairs pairs;
  // Lanczos runs only where its subspace of 2·want + 1 vectors fits the side: with want = 200 and
  // side = 350, 401 > 350 takes the dense solver although the side is above kDenseSide.
  if (side <= kDenseSide || 2 * want + 1 > side) {
    pairs = eigentop::DenseTop(DenseGram(x, rowsSide), want);
  } else {
    // The subspace has at least 24 vectors: want = 6 gives max(13, 24) = 24.
    GramOp op(products, rowsSide);
    auto lanczos = eigentop::LanczosTop(
        op, want,
        {.vectors = std::min<Eigen::Index>(side, std::max<Eigen::Index>(2 * want + 1, 24)),
         .maxRestarts = kMaxRestarts,
         .tolerance = kLanczosTolerance});
    if (!lanczos) {
      return std::unexpected("the Lanczos iteration for " + std::to_string(want) +
                             " components did not converge");
    }
    pairs = std::move(*lanczos);
  }
  const Eigen::VectorXd& values = pairs.values;
  const Eigen::MatrixXd& vectors = pairs.vectors;
  // The numerical rank.
  const double top = std::sqrt(std::max(values(0), 0.0));
  // Counts from the front, so it relies on eigenvalues sorted largest first. Rounding can push a
  // zero eigenvalue slightly below zero, hence the clamp before the root. The comparison is
  // strict, so a top value of 0 keeps nothing and ends in the error below.
  int64_t kept = 0;
  while (kept < want && std::sqrt(std::max(values(kept), 0.0)) > kRankCut * top) ++kept;
  if (kept == 0) return std::unexpected(std::string("the term matrix has no component"));
  // Replaces the note about the matrix size, if there was one: 5 components of a 6 x 3 matrix of
  // rank 2 are first cut to 3, then to 2, and the note names 5 and 2.
  if (kept < want) {
    out.note = std::to_string(k) + " components asked for, but the matrix has rank " +
               std::to_string(kept) + ": using " + std::to_string(kept);
  }
  out.components = kept;
  const auto m = static_cast<std::size_t>(x.cols);
  const auto n = static_cast<std::size_t>(x.rows);
  const auto kk = static_cast<std::size_t>(kept);
  out.sigma.resize(kk);
  out.basis.assign(m * kk, 0.0);
  out.features.assign(n * kk, 0.0);
  // column has the length of the eigenvector's side, image that of the other side.
  std::vector<double> column(rowsSide ? n : m);
  std::vector<double> image(rowsSide ? m : n);
  for (std::size_t j = 0; j < kk; ++j) {
    // Above zero for each kept component, which the division by s below needs.
    const double s = std::sqrt(std::max(values(static_cast<Eigen::Index>(j)), 0.0));
    out.sigma[j] = s;
    for (std::size_t i = 0; i < column.size(); ++i) {
      column[i] = vectors(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
    }
    // Rows side: u_j is the eigenvector, v_j = Xᵀu_j / σ_j, f = σ_j u_j.
    // Columns side: v_j is the eigenvector, f = X v_j.
    std::vector<double> v(m);
    std::vector<double> f(n);
    if (rowsSide) {
      products.Transpose(column, image);
      for (std::size_t t = 0; t < m; ++t) v[t] = image[t] / s;
      for (std::size_t r = 0; r < n; ++r) f[r] = column[r] * s;
    } else {
      v = column;
      products.Forward(column, image);
      f = image;
    }
    // An eigenvector's sign is arbitrary. Making the largest entry of v positive fixes it, the
    // first one winning a tie; v and f flip together, so their product still approximates X.
    std::size_t largest = 0;
    for (std::size_t t = 1; t < m; ++t) {
      if (std::abs(v[t]) > std::abs(v[largest])) largest = t;
    }
    const double sign = v[largest] < 0 ? -1.0 : 1.0;
    for (std::size_t t = 0; t < m; ++t) out.basis[t * kk + j] = sign * v[t];
    for (std::size_t r = 0; r < n; ++r) out.features[r * kk + j] = sign * f[r];
  }
  return out;
}

// Two passes over the set's rows: the means first, then the normal matrix and right-hand side of
// the centred data, which keeps the bias out of the penalty. The features are only viewed, so they
// must outlive this object for Predict.
SpectralRidge::SpectralRidge(std::span<const double> features, int64_t k, std::span<const double> y,
                             RowSet set)
    : features_(features), k_(k) {
  const auto kk = static_cast<std::size_t>(k);
  const std::size_t n = y.size();
  fMean_.assign(kk, 0.0);
  double count = 0;
  double ySum = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (!set.Has(static_cast<int64_t>(r))) continue;
    count += 1;
    ySum += y[r];
    for (std::size_t j = 0; j < kk; ++j) fMean_[j] += features[r * kk + j];
  }
  // With no row in the set this avoids 0/0 and leaves the means at zero.
  count = std::max(count, 1.0);
  yMean_ = ySum / count;
  for (double& v : fMean_) v /= count;
  Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(k, k);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(k);
  std::vector<double> centred(kk);
  for (std::size_t r = 0; r < n; ++r) {
    if (!set.Has(static_cast<int64_t>(r))) continue;
    for (std::size_t j = 0; j < kk; ++j) centred[j] = features[r * kk + j] - fMean_[j];
    const double yc = y[r] - yMean_;
    for (std::size_t a = 0; a < kk; ++a) {
      rhs(static_cast<Eigen::Index>(a)) += centred[a] * yc;
      for (std::size_t b = 0; b < kk; ++b) {
        gram(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) += centred[a] * centred[b];
      }
    }
  }
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(gram);
  // Rotating the right-hand side here leaves Solve with K divisions and a K x K product per λ,
  // with no new factorisation.
  const Eigen::VectorXd c = solver.eigenvectors().transpose() * rhs;
  eigenvalues_.assign(solver.eigenvalues().data(), solver.eigenvalues().data() + k);
  // Eigen stores columns one after another, so eigenvector i starts at i·K, as Solve reads it.
  eigenvectors_.assign(solver.eigenvectors().data(), solver.eigenvectors().data() + k * k);
  projected_.assign(c.data(), c.data() + k);
}

Solution SpectralRidge::Solve(double lambda) const {
  const auto kk = static_cast<std::size_t>(k_);
  Solution s;
  s.weights.assign(kk, 0.0);
  for (std::size_t i = 0; i < kk; ++i) {
    // The clamp removes small negative eigenvalues left by rounding. λ must be positive if an
    // eigenvalue can be zero.
    const double scaled = projected_[i] / (std::max(eigenvalues_[i], 0.0) + lambda);
    for (std::size_t j = 0; j < kk; ++j) s.weights[j] += eigenvectors_[i * kk + j] * scaled;
  }
  // Undoes the centring: a label mean of 0.5, a feature mean of 2 and a weight of 0.1 give a bias
  // of 0.3.
  s.bias = yMean_;
  for (std::size_t j = 0; j < kk; ++j) s.bias -= fMean_[j] * s.weights[j];
  return s;
}

// Covers rows from 0 up to the size of out, including those the fit left out; cross-validation
// takes its held-out predictions from these.
void SpectralRidge::Predict(const Solution& s, std::span<double> out) const {
  const auto kk = static_cast<std::size_t>(k_);
  for (std::size_t r = 0; r < out.size(); ++r) {
    double h = s.bias;
    for (std::size_t j = 0; j < kk; ++j) h += features_[r * kk + j] * s.weights[j];
    out[r] = h;
  }
}

LambdaChoice CrossValidateComponents(const Projection& projection, std::span<const double> y,
                                     int folds, std::span<const double> grid,
                                     const Progress& progress, const Beyond& beyond) {
  const std::vector<uint8_t> foldOf = AssignFolds(static_cast<int64_t>(y.size()), folds);
  std::vector<SpectralRidge> problems;
  problems.reserve(static_cast<std::size_t>(folds));
  for (int f = 0; f < folds; ++f) {
    // Fitted on the rows outside fold f. The components themselves come from all rows, without the
    // labels; only the ridge fit is held out.
    problems.emplace_back(projection.features, projection.components, y, RowSet{foldOf.data(), f});
  }
  const FoldFit fit = [&](int fold, std::span<const double> lambdas,
                          std::vector<std::vector<double>>& predictions) {
    const SpectralRidge& problem = problems[static_cast<std::size_t>(fold)];
    for (std::size_t i = 0; i < lambdas.size(); ++i) {
      problem.Predict(problem.Solve(lambdas[i]), predictions[i]);
    }
  };
  LambdaChoice choice = CrossValidate(y, foldOf, folds, grid, fit, progress);
  // Past an end of the grid, one λ at a time on the same folds (with their
  // held-out predictions, for the one that may be chosen).
  std::vector<std::pair<double, std::vector<double>>> past;
  // The walk takes back only a curve point, so each λ's held-out predictions are set aside here
  // until the choice is known.
  WalkPastEdge(choice, grid.size(), beyond, [&](double lambda) {
    const double one[] = {lambda};
    LambdaChoice point = CrossValidate(y, foldOf, folds, one, fit);
    past.emplace_back(lambda, std::move(point.heldOut));
    return point.curve[0];
  });
  // Runs after the walk, when the chosen index is final. If the chosen λ came from the grid, none
  // of these matches and the grid's own predictions stay.
  for (auto& [lambda, heldOut] : past) {
    if (lambda == choice.curve[choice.chosen].lambda) choice.heldOut = std::move(heldOut);
  }
  return choice;
}

}  // namespace ridge

/*
 * Estimates the largest eigenvalue that governs the trainer's passes and turns it into a verdict.
 * TopSingularTriplets solves an eigenproblem on the smaller Gram matrix, densely or by Lanczos
 * iteration, and reduces each eigenvector to a singular value and an entry sum. AssessTraining
 * places those in a small symmetric matrix and compares its top eigenvalue, times the learning
 * rate, with 2. AssessTfidfMatrix chains the two.
 */
#include "trainer/stability/stability.h"

#include <algorithm>
#include <cmath>

#include "linalg/eigentop/eigentop.h"

namespace stability {
namespace {

using matrix::SparseMatrix;

// Convergence settings of the Lanczos solver: the tolerance is relative to
// each eigenvalue, and the restarts are many more than the few dozen these
// matrices need.
constexpr double kTolerance = 1e-13;
constexpr Eigen::Index kMaxRestarts = 2000;
constexpr Eigen::Index kMinLanczosVectors = 24;

// y = XᵀX·in (columns side) or y = XXᵀ·in (rows side), straight from the
// compressed columns.
class GramProduct {
 public:
  using Scalar = double;

  // Keeps a reference to `x`, which must outlive this object. The scratch vector is needed on the
  // columns side alone, so it stays empty otherwise.
  GramProduct(const SparseMatrix& x, bool columnsSide)
      : x_(x),
        columnsSide_(columnsSide),
        work_(static_cast<std::size_t>(columnsSide ? x.rows() : 0)) {}

  // The order of the Gram matrix, which is square; cols() therefore returns the same number.
  Eigen::Index rows() const { return columnsSide_ ? x_.cols() : x_.rows(); }
  Eigen::Index cols() const { return rows(); }

  void perform_op(const double* in, double* out) const {
    const auto& start = x_.colStart();
    const auto& row = x_.rowIndex();
    const auto& value = x_.values();
    if (columnsSide_) {
      // First pass: work_ = X·in, accumulated column by column, so it must start from zero. The
      // second pass takes dot products with the finished work_ and cannot be merged into this
      // loop.
      std::fill(work_.begin(), work_.end(), 0.0);
      for (int64_t c = 0; c < x_.cols(); ++c) {
        for (int64_t e = start[c]; e < start[c + 1]; ++e) work_[row[e]] += value[e] * in[c];
      }
      for (int64_t c = 0; c < x_.cols(); ++c) {
        double dot = 0;
        for (int64_t e = start[c]; e < start[c + 1]; ++e) dot += value[e] * work_[row[e]];
        out[c] = dot;
      }
    } else {
      // XXᵀ·in is the sum over columns x_c of x_c·(x_c·in), so one pass suffices. `out` is cleared
      // before `in` is read, so the two must not overlap.
      std::fill(out, out + x_.rows(), 0.0);
      for (int64_t c = 0; c < x_.cols(); ++c) {
        double dot = 0;
        for (int64_t e = start[c]; e < start[c + 1]; ++e) dot += value[e] * in[row[e]];
        for (int64_t e = start[c]; e < start[c + 1]; ++e) out[row[e]] += value[e] * dot;
      }
    }
  }

 private:
  const SparseMatrix& x_;
  bool columnsSide_;
  // Mutable because perform_op is const yet overwrites it; two threads must not share one object
  // on the columns side.
  mutable std::vector<double> work_;
};

// The Gram matrix XᵀX or XXᵀ, dense, for a small side.
Eigen::MatrixXd DenseGram(const SparseMatrix& x, bool columnsSide) {
  const auto& start = x.colStart();
  const auto& row = x.rowIndex();
  const auto& value = x.values();
  // Adds the outer product of each column with itself. Both loops cover all entries of the column,
  // so the result is symmetric without mirroring.
  if (!columnsSide) {
    Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(x.rows(), x.rows());
    for (int64_t c = 0; c < x.cols(); ++c) {
      for (int64_t a = start[c]; a < start[c + 1]; ++a) {
        for (int64_t b = start[c]; b < start[c + 1]; ++b)
          gram(row[a], row[b]) += value[a] * value[b];
      }
    }
    return gram;
  }
  // Left uninitialised because the loop assigns every entry: b runs from a upwards and each value
  // is mirrored.
  Eigen::MatrixXd gram(x.cols(), x.cols());
  std::vector<double> column(static_cast<std::size_t>(x.rows()), 0.0);
  for (int64_t a = 0; a < x.cols(); ++a) {
    // Spreads column a into a dense vector, so that each dot product walks just the stored entries
    // of column b.
    for (int64_t e = start[a]; e < start[a + 1]; ++e) column[row[e]] = value[e];
    for (int64_t b = a; b < x.cols(); ++b) {
      double dot = 0;
      for (int64_t e = start[b]; e < start[b + 1]; ++e) dot += value[e] * column[row[e]];
      gram(a, b) = gram(b, a) = dot;
    }
    // Resets only the entries column a touched, which leaves the vector all zero for the next
    // column without a sweep over all rows.
    for (int64_t e = start[a]; e < start[a + 1]; ++e) column[row[e]] = 0;
  }
  return gram;
}

std::expected<eigentop::Eigenpairs, std::string> LanczosTop(const SparseMatrix& x, bool columnsSide,
                                                            Eigen::Index count) {
  GramProduct product(x, columnsSide);
  const Eigen::Index n = product.rows();
  // The subspace holds 4 · count + 1 vectors, but at least 24 and at most n: a count of 3 gives
  // 24, a count of 10 gives 41.
  auto pairs =
      eigentop::LanczosTop(product, count,
                           {.vectors = std::min(n, std::max(kMinLanczosVectors, 4 * count + 1)),
                            .maxRestarts = kMaxRestarts,
                            .tolerance = kTolerance});
  if (!pairs) {
    return std::unexpected("the Lanczos iteration for the " + std::to_string(count) +
                           " largest singular values did not converge after " +
                           std::to_string(pairs.error()) + " restarts");
  }
  return std::move(*pairs);
}

}  // namespace

std::expected<std::vector<SingularTriplet>, std::string> TopSingularTriplets(
    const matrix::SparseMatrix& x, int k) {
  if (k < 0)
    return std::unexpected("the number of singular values is negative: " + std::to_string(k));
  const bool columnsSide = x.cols() <= x.rows();
  const int64_t side = std::min(x.rows(), x.cols());
  // Asking for more values than the smaller side has is not an error: k = 5 on a 3 x 10 matrix
  // gives 3 triplets.
  const auto count = static_cast<Eigen::Index>(std::min<int64_t>(k, side));
  std::vector<SingularTriplet> triplets(static_cast<std::size_t>(count));
  // A matrix without entries returns `count` triplets of zeros, and neither solver runs.
  if (count == 0 || x.nonZeros() == 0) return triplets;

  eigentop::Eigenpairs pairs;
  if (side <= kDenseSide) {
    pairs = eigentop::DenseTop(DenseGram(x, columnsSide), count);
  } else {
    auto lanczos = LanczosTop(x, columnsSide, count);
    if (!lanczos) return std::unexpected(lanczos.error());
    pairs = std::move(*lanczos);
  }

  const auto& start = x.colStart();
  const auto& row = x.rowIndex();
  const auto& value = x.values();
  for (Eigen::Index j = 0; j < count; ++j) {
    SingularTriplet& t = triplets[static_cast<std::size_t>(j)];
    // Rounding can leave an eigenvalue that should be zero slightly negative; the clamp keeps sqrt
    // from returning NaN.
    t.value = std::sqrt(std::max(pairs.values(j), 0.0));
    // Skipping here leaves vectorSum at 0 and avoids dividing by zero in the rows case.
    if (t.value == 0) continue;
    const auto vector = pairs.vectors.col(j);
    double sum = 0;
    // On the columns side the eigenvector of XᵀX is already the right singular vector, so its
    // entries are summed directly.
    if (columnsSide) {
      sum = vector.sum();
    } else {
      // Σ_d v(d) with v = Xᵀu / σ: every column's dot product with u.
      for (int64_t c = 0; c < x.cols(); ++c) {
        for (int64_t e = start[c]; e < start[c + 1]; ++e) sum += value[e] * vector(row[e]);
      }
      sum /= t.value;
    }
    t.vectorSum = std::abs(sum);
  }
  return triplets;
}

Assessment AssessTraining(int64_t documents, std::span<const SingularTriplet> triplets,
                          double alpha, double lambda) {
  const auto k = static_cast<Eigen::Index>(triplets.size());
  // Entries between two different components stay zero, so beyond the diagonal just the first row
  // and column are filled. Without triplets the matrix is 1 x 1 and holds the document count.
  Eigen::MatrixXd h = Eigen::MatrixXd::Zero(k + 1, k + 1);
  h(0, 0) = static_cast<double>(documents);
  for (Eigen::Index j = 0; j < k; ++j) {
    const SingularTriplet& t = triplets[static_cast<std::size_t>(j)];
    h(0, j + 1) = h(j + 1, 0) = t.value * t.vectorSum;
    h(j + 1, j + 1) = t.value * t.value + lambda;
  }
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(h);

  Assessment a;
  // Eigen returns the eigenvalues of a self-adjoint matrix in increasing order, so index k is the
  // largest of the k + 1.
  a.largestEigenvalue = solver.eigenvalues()(k);
  a.stepTimesLargest = alpha * a.largestEigenvalue;
  a.growthPerPass = std::abs(1 - a.stepTimesLargest);
  // The band runs from 1.98 to 2.02, ends included. Without components and with alpha = 0.01, 150
  // documents give 1.5 and settle, 199 give 1.99 and are too close, and 300 give 3, doubling the
  // error per pass. A NaN fails both comparisons and also ends as too close to tell.
  if (a.stepTimesLargest < 2 * (1 - kVerdictMargin)) {
    a.verdict = Verdict::kWillSettle;
  } else if (a.stepTimesLargest > 2 * (1 + kVerdictMargin)) {
    a.verdict = Verdict::kWillDiverge;
  } else {
    a.verdict = Verdict::kTooCloseToTell;
  }
  Eigen::Index dominant = 0;
  // Absolute values are needed because an eigenvector's sign is arbitrary, and its heaviest
  // coordinate may be negative.
  solver.eigenvectors().col(k).cwiseAbs().maxCoeff(&dominant);
  a.dominantDirection = static_cast<int>(dominant);
  a.biasTerm = alpha * static_cast<double>(documents);
  // Relies on the strongest triplet being first; the guard avoids reading an empty span.
  if (k > 0) a.componentTerm = alpha * (triplets[0].value * triplets[0].value + lambda);
  return a;
}

std::expected<Assessment, std::string> AssessTfidfMatrix(const matrix::SparseMatrix& x,
                                                         int components, double alpha,
                                                         double lambda) {
  auto triplets = TopSingularTriplets(x, components);
  if (!triplets) return std::unexpected(triplets.error());
  return AssessTraining(x.cols(), *triplets, alpha, lambda);
}

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kWillSettle:
      return "will settle";
    case Verdict::kTooCloseToTell:
      return "too close to tell";
    case Verdict::kWillDiverge:
      return "will diverge";
  }
  // Reached only by a value outside the three enumerators.
  return "?";
}

}  // namespace stability

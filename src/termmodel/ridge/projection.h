// ridge/projection: ridge least squares on K LSI components instead of all
// terms. The components come from a truncated SVD X ≈ U_K Σ_K V_Kᵀ of the
// sparse documents x terms matrix X, computed without ever forming X densely:
// a Lanczos method (Spectra) on XXᵀ or XᵀX, whichever side is smaller, whose
// products go through ridge/products (memory O(nnz + (N + m)·K)); sides of at
// most kDenseSide use a dense eigensolver on the small Gram matrix instead.
// A document's features are f = V_Kᵀx (so the training documents get
// F = U_K Σ_K, the trainer's LSI features, up to each component's sign: here
// the largest entry of each column of V_K is made positive).
//
// On the N x K features the ridge solution is in closed form for every λ at
// once: with the centred K x K normal matrix F_cᵀF_c = QEQᵀ and
// c = Qᵀ F_cᵀ(y − ȳ), θ(λ) = Q (c / (E + λ)), θ0 = ȳ − f̄ᵀθ.
#ifndef TRC_RIDGE_PROJECTION_H_
#define TRC_RIDGE_PROJECTION_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "termmodel/ridge/lambda_path.h"
#include "termmodel/ridge/products.h"
#include "termmodel/ridge/solver.h"

namespace ridge {

inline constexpr int64_t kDenseSide = 300;

struct Projection {
  int64_t components = 0;        // K kept
  std::vector<double> sigma;     // K singular values, largest first
  std::vector<double> basis;     // V_K by rows: term t's K values at t·K
  std::vector<double> features;  // F = X V_K by rows: document r's K values at r·K
  std::string note;              // why fewer components than asked, when so
};

// The K strongest components of the products' matrix. K beyond the rank
// (min(N, m), or the singular values above 1e-10·σ_1) gives the rank, with
// a note. Fails when K < 1, when the matrix is all zero, or when the
// Lanczos iteration does not converge.
std::expected<Projection, std::string> Project(const Products& products, int64_t k);

class SpectralRidge {
 public:
  // Over the rows of `set`; `features` holds N x K values by rows.
  SpectralRidge(std::span<const double> features, int64_t k, std::span<const double> y,
                RowSet set = {});
  // weights: the K component weights.
  Solution Solve(double lambda) const;
  // bias + f_r·θ for every row (out: N).
  void Predict(const Solution& s, std::span<double> out) const;

 private:
  std::span<const double> features_;
  int64_t k_;
  double yMean_ = 0;
  std::vector<double> fMean_;
  std::vector<double> eigenvalues_;
  std::vector<double> eigenvectors_;  // Q, K x K column-major
  std::vector<double> projected_;     // c = Qᵀ F_cᵀ(y − ȳ)
};

// CrossValidate with SpectralRidge on the projection's features, and past an
// end of the grid through `beyond` (WalkPastEdge).
LambdaChoice CrossValidateComponents(const Projection& projection, std::span<const double> y,
                                     int folds, std::span<const double> grid,
                                     const Progress& progress = {}, const Beyond& beyond = {});

}  // namespace ridge

#endif  // TRC_RIDGE_PROJECTION_H_

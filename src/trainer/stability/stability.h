// stability: predicts whether the trainer's batch gradient ascent settles on a
// corpus, from its TF-IDF matrix, without the trainer's dense factorisation.
//
// The trainer fits θ to A = [1 | F], a column of ones beside the LSI features
// F = V_k Σ_k of the m x N TF-IDF matrix X (its k strongest singular triplets),
// by passes θ ← θ + α(Aᵀ(y − Aθ) − Λθ) with Λ = diag(0, λ, …, λ). Each pass
// multiplies the error along every eigenvector of H = AᵀA + Λ by 1 − α·eigenvalue,
// so the passes settle exactly when α·λ_max(H) < 2. Since the columns of F are
// orthogonal with squared norms σ_j², H is the (k+1) x (k+1) matrix
//   [[N, sᵀ], [s, Σ_k² + λI]],  s_j = σ_j · (sum of the entries of v_j),
// which needs only σ_j and the entry sums of the right singular vectors.
#ifndef TRC_STABILITY_STABILITY_H_
#define TRC_STABILITY_STABILITY_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "linalg/matrix/sparse.h"

namespace stability {

struct SingularTriplet {
  double value = 0;  // σ_j
  // |Σ_d v_j(d)| for the right singular vector v_j: the sign of a singular
  // vector is arbitrary, so the sum is given without it. 0 when σ_j is 0
  // (the vector is then not determined, and s_j = 0 whatever it is).
  double vectorSum = 0;
};

// Matrices whose smaller side is at most this go through a dense eigensolver
// on the small Gram matrix; larger ones through a Lanczos solver.
inline constexpr int64_t kDenseSide = 200;

// The min(k, m, N) largest singular values of x (m x N), strongest first, each
// with the entry sum of its right singular vector. The eigenproblem is solved
// on XᵀX or XXᵀ, whichever is smaller (a right vector then comes from
// v = Xᵀu / σ), through a matrix-vector product over the compressed columns:
// neither X nor its Gram matrix is formed densely, except for the Gram matrix
// when the smaller side is at most kDenseSide. So σ_j is accurate to about
// 1e-16·σ_1²/σ_j: to full precision for the strong values this module needs,
// coarsely for values far below σ_1. The result is deterministic (fixed start
// vector). Fails when k is negative or the iteration does not converge.
std::expected<std::vector<SingularTriplet>, std::string> TopSingularTriplets(
    const matrix::SparseMatrix& x, int k);

// A verdict needs α·λ_max this far (relatively) from 2. Within the band the
// factor per pass lies within 2% of 1, and over the trainer's 800 passes
// (0.98^800 ≈ 1e-7, 1.02^800 ≈ 8e6) the outcome, settling slowly or ending
// with weights far too large, turns on how much the labels excite that
// direction rather than on the bound.
inline constexpr double kVerdictMargin = 0.01;

enum class Verdict { kWillSettle, kTooCloseToTell, kWillDiverge };

// "will settle", "too close to tell" or "will diverge".
const char* VerdictName(Verdict v);

struct Assessment {
  double largestEigenvalue = 0;  // λ_max(H)
  double stepTimesLargest = 0;   // α·λ_max, to compare with 2
  double growthPerPass = 0;      // |1 − α·λ_max|: > 1 grows, < 1 shrinks
  Verdict verdict = Verdict::kWillSettle;
  // The coordinate of H that λ_max's eigenvector leans on most: 0 for the
  // bias (too many documents: α·N drives it), j ≥ 1 for LSI component j − 1
  // (too strong a component: long texts of repeated rare words).
  int dominantDirection = 0;
  // The two simple bounds the message can quote: α·N and α·(σ_1² + λ) (the
  // latter 0 without components). Each must be below 2; λ_max is at least
  // their larger one's value over α, because the coupling s only raises it.
  double biasTerm = 0;
  double componentTerm = 0;
};

// Assesses the passes on N documents with the given triplets (strongest
// first), learning rate α and regularisation λ.
Assessment AssessTraining(int64_t documents, std::span<const SingularTriplet> triplets,
                          double alpha, double lambda);

// TopSingularTriplets with k = min(components, m, N), then AssessTraining
// with N = x.cols(): the whole estimate for a TF-IDF matrix.
std::expected<Assessment, std::string> AssessTfidfMatrix(const matrix::SparseMatrix& x,
                                                         int components, double alpha,
                                                         double lambda);

}  // namespace stability

#endif  // TRC_STABILITY_STABILITY_H_

// matrix/svd: the thin singular value decomposition X = U * diag(sigma) * Vt of
// a dense m x N matrix, computed by LAPACK's dgesvd with JOBU = JOBVT = 'S'
// (through LAPACKE, column-major, optimal workspace). The result is exactly
// dgesvd's, signs of the singular vectors included. OpenBLAS is held to one
// thread during the factorisation, so the bits do not depend on the thread
// count it was started with; its previous count is restored afterwards.
#ifndef TRC_MATRIX_SVD_H_
#define TRC_MATRIX_SVD_H_

#include <expected>
#include <string>
#include <vector>

#include "matrix/dense.h"

namespace matrix {

// The error text when dgesvd fails (no convergence, or a rejected argument
// such as a NaN entry).
inline constexpr char kSvdFailed[] = "Failed SVD Factorisation of working matrix";

// With r = min(m, N): u is m x r with orthonormal columns, sigma holds the r
// singular values in decreasing order (all >= 0), vt is r x N with
// orthonormal rows.
struct ThinSvd {
  DenseMatrix u;
  std::vector<double> sigma;
  DenseMatrix vt;
};

// Whether x can go to LAPACK: the same errors as ComputeThinSvd's for an
// empty matrix, one too large for 32-bit LAPACK, or a NaN entry.
std::expected<void, std::string> CheckFactorisable(const DenseMatrix& x);

// Factorises x (taken by value: dgesvd overwrites its input). Fails with
// kSvdFailed when dgesvd reports an error or x holds a NaN, and with a text
// naming the shape when x has no rows or no columns, or a dimension too large
// for LAPACK's 32-bit integers.
std::expected<ThinSvd, std::string> ComputeThinSvd(DenseMatrix x);

}  // namespace matrix

#endif  // TRC_MATRIX_SVD_H_

// svd: the singular value decomposition X = U Σ Vᵀ of a dense m x N matrix
// with LAPACK's dgesvd (JOBU = JOBVT = 'S') as the reference, signs included:
// the thin decomposition itself, and its k strongest components computed at a
// fraction of that call's cost. The rest of the code factorises through this
// header (ReserveFactorisationBuffer first, then the factorisation); besides
// it, the trainer starts OpenBLAS with svd/blas_startup.h (the companion
// loads it late, svd/blas_library.h) and
// the benchmarks hold its thread count with svd/blas_threads.h. The other
// headers of svd/ are the module's own (and its tests').
//
// Methods of the truncated decomposition:
// - kPlain: dgesvd('S', 'S') itself (ComputeThinSvd), and the first k columns
//   of U; the reference the others are measured against.
// - kSigmaVt: dgesvd('N', 'S') with its own optimal workspace. For every shape
//   class (tall past and below the QR crossover, square, wide past and below
//   the LQ crossover) it gives Σ and Vᵀ identical to the bit to dgesvd('S',
//   'S'), while skipping U (its tests check this); U is not formed.
// - kRotationLog: the reduction to bidiagonal form dgesvd makes
//   (svd/dgesvd_reduction), dbdsqr's QR iteration with its rotations recorded
//   instead of applied to an r x r or r x N matrix (svd/recorded_bdsqr), then
//   the record and the reflectors (of P, and of the LQ factor on that route)
//   applied to k rows only. Σ is dgesvd's to the bit; the k rows of Vᵀ agree
//   with dgesvd's up to rounding (a few units in the last place). U is not
//   formed. When the record would need more memory than dgesvd's U and r x r
//   workspace, it falls back to dgesvd's own route for the vectors (dorgbr,
//   then dbdsqr), identical to the bit except on the LQ route, where only the
//   k rows are multiplied by the LQ factor.
// - kAuto: kRotationLog where it pays (min(m, N) >= kRotationLogMinOrder,
//   finite entries in the range dgesvd does not rescale), kSigmaVt elsewhere.
//   Built with TRC_PLAIN_SVD defined, kAuto means kPlain (to compare whole
//   runs against the plain path).
//
// OpenBLAS is held to one thread during every LAPACK call, so results do not
// depend on the thread count it was started with; its previous count is
// restored afterwards. kRotationLog's reductions run their large products on
// two threads of their own where that keeps LAPACK's bits (svd/split_work).
#ifndef TRC_SVD_SVD_H_
#define TRC_SVD_SVD_H_

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "linalg/matrix/dense.h"
#include "linalg/matrix/sparse.h"

namespace svd {

// The error text when dgesvd fails (no convergence, or a rejected argument
// such as a NaN entry).
inline constexpr char kSvdFailed[] = "Failed SVD Factorisation of working matrix";

// The text of ReserveFactorisationBuffer's error.
inline constexpr char kOutOfMemory[] = "out of memory";

// Loads OpenBLAS and LAPACKE in a program that does not link them
// (svd/blas_library.h), then has OpenBLAS map the calling thread's work
// buffer, the one every factorisation needs, and fails with kOutOfMemory when
// either cannot be had.
// Call it before factorising, where a shortage can still be reported: inside
// the factorisation OpenBLAS would retry the mapping for ever. Only the first
// successful call maps anything (its 128 MiB of address space stay taken
// until the process ends); a process that never factorises never takes them.
std::expected<void, std::string> ReserveFactorisationBuffer();

// The dense copy of x (zeros filled in) that the factorisation works on. A
// large copy gets its pages from the kernel up front, half of them on a second
// thread, with huge pages where the system offers them; the values are the
// same either way.
matrix::DenseMatrix DenseCopy(const matrix::SparseMatrix& x);

// With r = min(m, N): u is m x r with orthonormal columns, sigma holds the r
// singular values in decreasing order (all >= 0), vt is r x N with
// orthonormal rows.
struct ThinSvd {
  matrix::DenseMatrix u;
  std::vector<double> sigma;
  matrix::DenseMatrix vt;
};

// Factorises x (taken by value: dgesvd overwrites its input) by dgesvd('S',
// 'S') with the optimal workspace, as LAPACKE_dgesvd calls it; the result is
// exactly dgesvd's. Fails with kSvdFailed when dgesvd reports an error or x
// holds a NaN, and with a text naming the shape when x has no rows or no
// columns, or a dimension too large for LAPACK's 32-bit integers.
std::expected<ThinSvd, std::string> ComputeThinSvd(matrix::DenseMatrix x);

enum class SvdMethod { kAuto, kPlain, kSigmaVt, kRotationLog };

// kAuto uses kRotationLog when min(m, N) reaches this. Below, it saves under
// a millisecond, and dgesvd('N', 'S') keeps dgesvd's bits.
inline constexpr int64_t kRotationLogMinOrder = 100;

struct TruncatedSvd {
  // All min(m, N) singular values, decreasing.
  std::vector<double> sigma;
  // The first k rows of Vᵀ (k x N).
  matrix::DenseMatrix vt;
  // The first k columns of U (m x k) with kPlain; 0 x 0 otherwise.
  matrix::DenseMatrix u;
  // The method that produced the result (never kAuto).
  SvdMethod method = SvdMethod::kPlain;
};

// Factorises x (consumed) and keeps k = min(k, m, N) components. Fails with
// kSvdFailed when dgesvd would fail to converge or x holds a NaN, and with a
// text naming the shape when x has no rows or no columns or is too large for
// LAPACK. kRotationLog on a matrix that dgesvd would rescale or that is not
// finite runs kSigmaVt. maxRotations caps the record of kRotationLog (beyond
// it, the dorgbr/dbdsqr fallback); a negative value means (m N + r²) / 2,
// r = min(m, N), the memory of dgesvd's U and r x r work matrix.
std::expected<TruncatedSvd, std::string> ComputeTruncatedSvd(matrix::DenseMatrix x, int64_t k,
                                                             SvdMethod method = SvdMethod::kAuto,
                                                             int64_t maxRotations = -1);

}  // namespace svd

#endif  // TRC_SVD_SVD_H_

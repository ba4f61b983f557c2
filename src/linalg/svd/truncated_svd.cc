/*
 * Computes all singular values and the first k right singular rows of a dense matrix by one of
 * three routes. ComputeTruncatedSvd checks the input, clamps k and picks the route, then gives the
 * matrix away by move, since the factorisations overwrite it. One route cuts down a full thin
 * decomposition, one asks LAPACK for no U, and one records the rotations of the bidiagonal
 * iteration and replays them on k rows alone. Sigma keeps its full length min(m, n) on each route,
 * and U is filled by the plain one alone.
 */
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "linalg/svd/blas_threads.h"
#include "linalg/svd/dgesvd_reduction.h"
#include "linalg/svd/factorisable.h"
#include "linalg/svd/recorded_bdsqr.h"
#include "linalg/svd/svd.h"
#include "linalg/svd/workspace.h"

namespace svd {
namespace {

using matrix::DenseMatrix;

// The first k rows of an r x n column-major matrix.
DenseMatrix LeadingRows(const double* a, int64_t r, int64_t n, int64_t k) {
  DenseMatrix out(k, n);
  // Column j starts at j * r in the source and at j * k in the result: with r = 4 and k = 2,
  // column 3 goes from 12..13 to 6..7. k must not exceed r, which the clamp in ComputeTruncatedSvd
  // ensures.
  for (int64_t j = 0; j < n; ++j) std::copy(a + j * r, a + j * r + k, out.data() + j * k);
  return out;
}

std::expected<TruncatedSvd, std::string> Plain(DenseMatrix x, int64_t k) {
  // Read before x is moved from, as U's row count is needed again below.
  const int64_t m = x.rows();
  auto svd = ComputeThinSvd(std::move(x));
  if (!svd) return std::unexpected(svd.error());
  const int64_t r = svd->vt.rows();
  const int64_t n = svd->vt.cols();
  TruncatedSvd out;
  out.sigma = std::move(svd->sigma);
  out.vt = LeadingRows(svd->vt.data(), r, n, k);
  // U is column-major with m rows, so its first k columns are simply the first m * k values; Vᵀ
  // loses rows instead and has to be cut column by column.
  out.u = *DenseMatrix::FromColumnMajor(
      m, k, std::vector<double>(svd->u.values().begin(), svd->u.values().begin() + m * k));
  out.method = SvdMethod::kPlain;
  return out;
}

// dgesvd('N', 'S') with its optimal workspace.
std::expected<TruncatedSvd, std::string> SigmaVt(DenseMatrix x, int64_t k) {
  const auto m = static_cast<lapack_int>(x.rows());
  const auto n = static_cast<lapack_int>(x.cols());
  const lapack_int r = std::min(m, n);
  std::vector<double> sigma(static_cast<std::size_t>(r));
  std::vector<double> vt(static_cast<std::size_t>(r) * static_cast<std::size_t>(n));
  // With 'N' for U, LAPACK does not reference this argument, so one double with leading dimension
  // 1 is enough.
  double u = 0;
  ScopedBlasThreads oneThread(1);
  const lapack_int info = WithOptimalWorkspace([&](double* work, lapack_int lwork) {
    // dgesvd destroys x's contents, which is why x is taken by value.
    return LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'N', 'S', m, n, x.data(), m, sigma.data(), &u, 1,
                               vt.data(), r, work, lwork);
  });
  if (info != 0) return std::unexpected(kSvdFailed);
  TruncatedSvd out;
  out.sigma = std::move(sigma);
  out.vt = LeadingRows(vt.data(), r, n, k);
  out.method = SvdMethod::kSigmaVt;
  return out;
}

// Whether dgesvd would rescale x before factorising it (largest magnitude
// outside [sqrt(safe minimum) / eps, its inverse]), or x is not finite.
bool OutsideUnscaledRange(const DenseMatrix& x) {
  double anrm = 0;
  for (double v : x.values()) {
    // Must come before the maximum: std::max(anrm, NaN) keeps anrm, so a NaN would otherwise pass
    // unnoticed.
    if (!std::isfinite(v)) return true;
    anrm = std::max(anrm, std::fabs(v));
  }
  // In double precision the limits are about 6.7e-139 and 1.5e138.
  const double smlnum = std::sqrt(LAPACKE_dlamch('S')) / LAPACKE_dlamch('P');
  const double bignum = 1.0 / smlnum;
  // A zero matrix counts as inside the range, since there is nothing to scale.
  return (anrm > 0 && anrm < smlnum) || anrm > bignum;
}

// Reduces x to bidiagonal form, runs the QR iteration on d and e while logging its rotations, and
// forms just k rows from the log. If the log outgrows its budget, the iteration is started again
// with V0 in full. For 600 x 300 the default budget is (180000 + 90000) / 2 = 135000 rotations.
std::expected<TruncatedSvd, std::string> RotationLogMethod(DenseMatrix x, int64_t k,
                                                           int64_t maxRotations) {
  const int64_t m = x.rows();
  const int64_t n = x.cols();
  const int64_t r = std::min(m, n);
  // By default the record may take the memory dgesvd('S', 'S') would have
  // used for U and its r x r work matrix: one rotation is two doubles.
  if (maxRotations < 0) maxRotations = (m * n + r * r) / 2;

  ScopedBlasThreads oneThread(1);
  auto b = ReduceAsDgesvd(std::move(x));
  if (!b) return std::unexpected(kSvdFailed);
  // Working copies, because the iteration overwrites both and the fallback below starts again from
  // b's own values.
  std::vector<double> d = b->d;
  std::vector<double> e = b->e;
  BidiagQrResult qr = RecordBidiagonalQr(d, e, maxRotations, b->lower);

  TruncatedSvd out;
  out.method = SvdMethod::kRotationLog;
  switch (qr.status) {
    case BidiagQrStatus::kNoConvergence:
      return std::unexpected(kSvdFailed);
    case BidiagQrStatus::kConverged: {
      std::vector<double> w = qr.log.LeadingRows(k);
      // The k rows in w now hold all that is needed from the log, so its memory is given back
      // before the next step.
      qr.log = RotationLog();
      auto rows = RightVectorRows(*b, std::move(w), k);
      if (!rows) return std::unexpected(kSvdFailed);
      out.sigma = std::move(d);
      out.vt = *DenseMatrix::FromColumnMajor(k, n, std::move(*rows));
      return out;
    }
    case BidiagQrStatus::kTooManyRotations: {
      // dgesvd's own route: V0 formed, then rotated by dbdsqr.
      qr.log = RotationLog();
      auto v0 = FormV0(*b);
      if (!v0) return std::unexpected(kSvdFailed);
      // The abandoned iteration has left d and e partly reduced, so they are reset to match the
      // fresh V0.
      d = b->d;
      e = b->e;
      std::vector<double> work(static_cast<std::size_t>(std::max<int64_t>(4 * r, 1)));
      double unused = 0;
      // The two zero counts say that there is no U and no other matrix to rotate, so both unused
      // arguments are mere placeholders.
      const lapack_int info = LAPACKE_dbdsqr_work(
          LAPACK_COL_MAJOR, b->lower ? 'L' : 'U', static_cast<lapack_int>(r),
          static_cast<lapack_int>(v0->cols()), 0, 0, d.data(), e.data(), v0->data(),
          static_cast<lapack_int>(r), &unused, 1, &unused, 1, work.data());
      if (info != 0) return std::unexpected(kSvdFailed);
      DenseMatrix top = LeadingRows(v0->data(), r, v0->cols(), k);
      *v0 = DenseMatrix();
      // On the LQ route dgesvd multiplies all of V0 by Q's rows; these k rows
      // get the same product up to rounding.
      auto rows = TimesLqQ(*b, top.values(), k);
      if (!rows) return std::unexpected(kSvdFailed);
      out.sigma = std::move(d);
      out.vt = *DenseMatrix::FromColumnMajor(k, n, std::move(*rows));
      return out;
    }
  }
  return out;
}

}  // namespace

std::expected<TruncatedSvd, std::string> ComputeTruncatedSvd(DenseMatrix x, int64_t k,
                                                             SvdMethod method,
                                                             int64_t maxRotations) {
  if (auto ok = CheckFactorisable(x); !ok) return std::unexpected(std::move(ok.error()));
  const int64_t m = x.rows();
  const int64_t n = x.cols();
  // A negative k becomes 0 and a large one the order: k = 10 on a 4 x 3 matrix gives 3.
  k = std::clamp<int64_t>(k, 0, std::min(m, n));

#ifdef TRC_PLAIN_SVD
  if (method == SvdMethod::kAuto) method = SvdMethod::kPlain;
#endif
  if (method == SvdMethod::kAuto) {
    // The order is tested first, so small matrices skip the scan over all entries. SigmaVt takes
    // the out-of-range ones because dgesvd does its own rescaling.
    method = std::min(m, n) >= kRotationLogMinOrder && !OutsideUnscaledRange(x)
                 ? SvdMethod::kRotationLog
                 : SvdMethod::kSigmaVt;
  }
  switch (method) {
    case SvdMethod::kPlain:
      return Plain(std::move(x), k);
    case SvdMethod::kRotationLog:
      // Tested here as well because a caller who names kRotationLog bypasses the choice above. The
      // result's method field then says kSigmaVt.
      if (!OutsideUnscaledRange(x)) return RotationLogMethod(std::move(x), k, maxRotations);
      return SigmaVt(std::move(x), k);
    default:
      return SigmaVt(std::move(x), k);
  }
}

}  // namespace svd

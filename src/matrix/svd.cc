/*
 * Computes a thin SVD on a single BLAS thread: the input is checked, dgesvd is asked how much
 * workspace it wants, and a second call factorises. The matrix is used up on the way, and a
 * failure at any step returns error text instead of partly filled factors.
 */
#include "matrix/svd.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "matrix/blas_threads.h"

namespace matrix {

std::expected<void, std::string> CheckFactorisable(const DenseMatrix& x) {
  const int64_t m = x.rows();
  const int64_t n = x.cols();
  const std::string shape = std::to_string(m) + " x " + std::to_string(n);
  if (m == 0 || n == 0) return std::unexpected("cannot factorise an empty " + shape + " matrix");
  // The plain casts to lapack_int in ComputeThinSvd rely on this test; without it a larger
  // dimension would be cut down to a wrong one.
  if (m > std::numeric_limits<lapack_int>::max() || n > std::numeric_limits<lapack_int>::max()) {
    return std::unexpected("cannot factorise a " + shape + " matrix: too large for LAPACK");
  }
  // LAPACKE_dgesvd refuses a matrix with a NaN; so do we, before any work.
  if (std::any_of(x.values().begin(), x.values().end(), [](double v) { return std::isnan(v); })) {
    return std::unexpected(kSvdFailed);
  }
  return {};
}

std::expected<ThinSvd, std::string> ComputeThinSvd(DenseMatrix x) {
  if (auto ok = CheckFactorisable(x); !ok) return std::unexpected(std::move(ok.error()));
  const int64_t m = x.rows();
  const int64_t n = x.cols();

  // A 5 x 3 input gives r = 3, so u is 5 x 3 and vt is 3 x 3. Storage is by column, hence the
  // leading dimensions below: m for x and u, r for vt.
  const int64_t r = std::min(m, n);
  ThinSvd svd{DenseMatrix(m, r), std::vector<double>(static_cast<std::size_t>(r)), DenseMatrix(r, n)};
  const auto lm = static_cast<lapack_int>(m);
  const auto ln = static_cast<lapack_int>(n);
  const auto lr = static_cast<lapack_int>(r);

  ScopedBlasThreads oneThread(1);
  // Workspace query, then the factorisation with the optimal workspace, as
  // LAPACKE_dgesvd does it.
  double optimal = 0;
  // A workspace length of -1 makes this a query: only the best size is written, to optimal, and x
  // keeps its values for the real call.
  lapack_int info = LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'S', 'S', lm, ln, x.data(), lm,
                                        svd.sigma.data(), svd.u.data(), lm, svd.vt.data(), lr,
                                        &optimal, -1);
  if (info != 0) return std::unexpected(kSvdFailed);
  const auto lwork = static_cast<lapack_int>(optimal);
  std::vector<double> work(static_cast<std::size_t>(std::max<lapack_int>(lwork, 1)));
  info = LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'S', 'S', lm, ln, x.data(), lm, svd.sigma.data(),
                             svd.u.data(), lm, svd.vt.data(), lr, work.data(), lwork);
  if (info != 0) return std::unexpected(kSvdFailed);
  return svd;
}

}  // namespace matrix

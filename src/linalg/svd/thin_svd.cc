/*
 * Runs dgesvd on the caller's matrix in place: the input is checked, the outputs are allocated at
 * their thin sizes, and LAPACK then writes straight into them, so nothing is copied or reordered
 * afterwards.
 */
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "linalg/svd/blas_threads.h"
#include "linalg/svd/factorisable.h"
#include "linalg/svd/svd.h"
#include "linalg/svd/workspace.h"

namespace svd {

using matrix::DenseMatrix;

std::expected<ThinSvd, std::string> ComputeThinSvd(DenseMatrix x) {
  if (auto ok = CheckFactorisable(x); !ok) return std::unexpected(std::move(ok.error()));
  const int64_t m = x.rows();
  const int64_t n = x.cols();

  const int64_t r = std::min(m, n);
  ThinSvd svd{DenseMatrix(m, r), std::vector<double>(static_cast<std::size_t>(r)),
              DenseMatrix(r, n)};
  // The check above has turned away dimensions beyond lapack_int, so these casts keep their
  // values.
  const auto lm = static_cast<lapack_int>(m);
  const auto ln = static_cast<lapack_int>(n);
  const auto lr = static_cast<lapack_int>(r);

  // Lives until the function returns, so the previous count comes back on the failure path too.
  ScopedBlasThreads oneThread(1);
  const lapack_int info = WithOptimalWorkspace([&](double* work, lapack_int lwork) {
    return LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'S', 'S', lm, ln, x.data(), lm, svd.sigma.data(),
                               svd.u.data(), lm, svd.vt.data(), lr, work, lwork);
  });
  if (info != 0) return std::unexpected(kSvdFailed);
  return svd;
}

}  // namespace svd

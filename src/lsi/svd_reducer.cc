/*
 * Factorises a dense copy of the weighted matrix and returns its k strongest right singular rows,
 * each scaled by its singular value.
 */
#include "lsi/svd_reducer.h"

#include <algorithm>
#include <utility>

#include "matrix/svd.h"

namespace lsi {

std::expected<LsiMatrix, std::string> SvdReducer::FitTransform(const matrix::SparseMatrix& weighted) {
  const int64_t m = weighted.rows();
  const int64_t n = weighted.cols();
  // The last fit is dropped first, so a failure below leaves no stale results.
  components_matrix_ = matrix::DenseMatrix();
  sigma_.clear();
  if (m == 0 || n == 0) return std::unexpected(std::string(matrix::kSvdFailed));
  const int64_t k = std::min<int64_t>({components_, m, n});
  auto svd = matrix::ComputeTruncatedSvd(weighted.ToDense(), k, method_);
  if (!svd) return std::unexpected(std::string(matrix::kSvdFailed));
  components_matrix_ = std::move(svd->u);
  sigma_.assign(svd->sigma.begin(), svd->sigma.begin() + k);

  LsiMatrix lsi(k, n);
  const double* vt = svd->vt.data();
  double* out = lsi.data();
  for (int64_t d = 0; d < n; ++d) {
    // Both arrays have k rows per column: with k = 5, entry (2, 3) is at 17.
    for (int64_t i = 0; i < k; ++i) out[i + d * k] = svd->sigma[static_cast<std::size_t>(i)] * vt[i + d * k];
  }
  return lsi;
}

}  // namespace lsi

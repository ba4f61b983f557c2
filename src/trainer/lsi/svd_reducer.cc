/*
 * Factorises a dense copy of the weighted matrix and scales the rows of Vᵀ by the singular values.
 */
#include "trainer/lsi/svd_reducer.h"

#include <algorithm>
#include <utility>

#include "linalg/svd/svd.h"

namespace lsi {

std::expected<LsiMatrix, std::string> SvdReducer::FitTransform(
    const matrix::SparseMatrix& weighted) {
  const int64_t m = weighted.rows();
  const int64_t n = weighted.cols();
  // Cleared first, so a failed fit leaves no earlier results.
  components_matrix_ = matrix::DenseMatrix();
  sigma_.clear();
  if (m == 0 || n == 0) return std::unexpected(std::string(svd::kSvdFailed));
  // With K = 5 and a 3 x 4 matrix, k is 3.
  const int64_t k = std::min<int64_t>({components_, m, n});
  auto result = svd::ComputeTruncatedSvd(svd::DenseCopy(weighted), k, method_);
  if (!result) return std::unexpected(std::string(svd::kSvdFailed));
  components_matrix_ = std::move(result->u);
  sigma_.assign(result->sigma.begin(), result->sigma.begin() + k);

  LsiMatrix lsi(k, n);
  const double* vt = result->vt.data();
  double* out = lsi.data();
  // Both arrays run column by column: for k = 2, entry (1, 3) is at 1 + 3 * 2 = 7.
  for (int64_t d = 0; d < n; ++d) {
    for (int64_t i = 0; i < k; ++i)
      out[i + d * k] = result->sigma[static_cast<std::size_t>(i)] * vt[i + d * k];
  }
  return lsi;
}

}  // namespace lsi

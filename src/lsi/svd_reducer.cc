#include "lsi/svd_reducer.h"

#include <algorithm>

#include "matrix/svd.h"

namespace lsi {

std::expected<LsiMatrix, std::string> SvdReducer::FitTransform(const matrix::SparseMatrix& weighted) {
  const int64_t m = weighted.rows();
  const int64_t n = weighted.cols();
  if (m == 0 || n == 0) return std::unexpected(std::string(matrix::kSvdFailed));
  auto svd = matrix::ComputeThinSvd(weighted.ToDense());
  if (!svd) return std::unexpected(std::string(matrix::kSvdFailed));

  const int64_t k = std::min<int64_t>({components_, m, n});
  // The first k columns of U are its first m * k values (column-major).
  const auto& u = svd->u.values();
  auto components = matrix::DenseMatrix::FromColumnMajor(
      m, k, std::vector<double>(u.begin(), u.begin() + m * k));
  components_matrix_ = std::move(*components);

  LsiMatrix lsi(k, n);
  const int64_t r = svd->vt.rows();
  const double* vt = svd->vt.data();
  double* out = lsi.data();
  for (int64_t d = 0; d < n; ++d) {
    for (int64_t i = 0; i < k; ++i) out[i + d * k] = svd->sigma[static_cast<std::size_t>(i)] * vt[i + d * r];
  }
  return lsi;
}

}  // namespace lsi

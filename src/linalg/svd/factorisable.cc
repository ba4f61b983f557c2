/*
 * Screens a matrix by its shape first and scans its values last, so the pass over every entry runs
 * only for usable shapes.
 */
#include "linalg/svd/factorisable.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "linalg/svd/svd.h"

namespace svd {

using matrix::DenseMatrix;

std::expected<void, std::string> CheckFactorisable(const DenseMatrix& x) {
  const int64_t m = x.rows();
  const int64_t n = x.cols();
  const std::string shape = std::to_string(m) + " x " + std::to_string(n);
  if (m == 0 || n == 0) return std::unexpected("cannot factorise an empty " + shape + " matrix");
  // With a 32-bit lapack_int, 2147483647 rows pass and 2147483648 are refused, since a later
  // narrowing cast could not hold them.
  if (m > std::numeric_limits<lapack_int>::max() || n > std::numeric_limits<lapack_int>::max()) {
    return std::unexpected("cannot factorise a " + shape + " matrix: too large for LAPACK");
  }
  // LAPACKE_dgesvd refuses a matrix with a NaN; so do we, before any work.
  if (std::any_of(x.values().begin(), x.values().end(), [](double v) { return std::isnan(v); })) {
    return std::unexpected(kSvdFailed);
  }
  return {};
}

}  // namespace svd

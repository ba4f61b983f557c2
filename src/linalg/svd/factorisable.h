// svd/factorisable: the checks every factorisation makes before LAPACK sees
// its input.
#ifndef TRC_SVD_FACTORISABLE_H_
#define TRC_SVD_FACTORISABLE_H_

#include <expected>
#include <string>

#include "linalg/matrix/dense.h"

namespace svd {

// Whether x can go to LAPACK: fails with a text naming the shape for an empty
// matrix or one too large for 32-bit LAPACK, and with kSvdFailed for a matrix
// holding a NaN (which LAPACKE_dgesvd would refuse).
std::expected<void, std::string> CheckFactorisable(const matrix::DenseMatrix& x);

}  // namespace svd

#endif  // TRC_SVD_FACTORISABLE_H_

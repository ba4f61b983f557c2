// lsi/svd_reducer: reduces a weighted term-document matrix to its strongest
// latent semantic components by a thin singular value decomposition.
#ifndef TRC_LSI_SVD_REDUCER_H_
#define TRC_LSI_SVD_REDUCER_H_

#include <expected>
#include <string>

#include "matrix/dense.h"
#include "matrix/sparse.h"

namespace lsi {

// The k x N matrix of LSI features: row i is component i (strongest first),
// column d is text d.
using LsiMatrix = matrix::DenseMatrix;

class SvdReducer {
 public:
  explicit SvdReducer(int components) : components_(components) {}

  // Factorises a dense copy X (m x N) of `weighted` as X = U Σ Vᵀ, exactly as
  // LAPACK's dgesvd with JOBU = JOBVT = 'S' does, keeps k = min(K, m, N)
  // components and returns Σₖ Vₖᵀ: entry (i, d) is σ(i) · V(d, i). Stores the
  // first k columns of U as the components. Fails with "Failed SVD
  // Factorisation of working matrix" when the factorisation does not converge
  // or there is nothing to factorise (m or N is 0).
  std::expected<LsiMatrix, std::string> FitTransform(const matrix::SparseMatrix& weighted);

  // m x k, empty before fitting.
  const matrix::DenseMatrix& Components() const { return components_matrix_; }

 private:
  int components_;
  matrix::DenseMatrix components_matrix_;
};

}  // namespace lsi

#endif  // TRC_LSI_SVD_REDUCER_H_

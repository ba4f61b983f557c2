// lsi/svd_reducer: reduces a weighted term-document matrix to its strongest
// latent semantic components by a thin singular value decomposition
// (svd/svd.h), computing only what the LSI matrix needs: the
// singular values and the first k rows of Vᵀ. The left singular vectors (the
// components) are formed only on the plain path (SvdMethod::kPlain); with the
// default method Components() stays empty, since the command never reads them.
#ifndef TRC_LSI_SVD_REDUCER_H_
#define TRC_LSI_SVD_REDUCER_H_

#include <expected>
#include <string>
#include <vector>

#include "linalg/matrix/dense.h"
#include "linalg/matrix/sparse.h"
#include "linalg/svd/svd.h"

namespace lsi {

// The k x N matrix of LSI features: row i is component i (strongest first),
// column d is text d. Kept name: the trainer's stages pass the features on
// under it.
using LsiMatrix = matrix::DenseMatrix;

// Kept name: the trainer's feature stage and its tests call the
// factorisation step by this name.
class SvdReducer {
 public:
  explicit SvdReducer(int components, svd::SvdMethod method = svd::SvdMethod::kAuto)
      : components_(components), method_(method) {}

  // Factorises a dense copy X (m x N) of `weighted` as X = U Σ Vᵀ with the
  // singular values and vectors of LAPACK's dgesvd with JOBU = JOBVT = 'S'
  // (signs included), keeps k = min(K, m, N) components and returns Σₖ Vₖᵀ:
  // entry (i, d) is σ(i) · V(d, i). With kPlain, and wherever the default
  // method falls back to a dgesvd call, the result is dgesvd's to the bit;
  // elsewhere it agrees with it to a few units in the last place of σ(0).
  // Stores the first k columns of U as the components with kPlain, and an
  // empty matrix otherwise. Fails with "Failed SVD Factorisation of working
  // matrix" when the factorisation does not converge or there is nothing to
  // factorise (m or N is 0).
  std::expected<LsiMatrix, std::string> FitTransform(const matrix::SparseMatrix& weighted);

  // m x k after fitting with kPlain; empty before fitting and with other methods.
  const matrix::DenseMatrix& Components() const { return components_matrix_; }
  // σ(0) ≥ … ≥ σ(k − 1) after fitting; empty before fitting and after a failure.
  const std::vector<double>& SingularValues() const { return sigma_; }

 private:
  int components_;
  svd::SvdMethod method_;
  matrix::DenseMatrix components_matrix_;
  std::vector<double> sigma_;
};

}  // namespace lsi

#endif  // TRC_LSI_SVD_REDUCER_H_

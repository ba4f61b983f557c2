// svd/bidiagonal_reduction: LAPACK's dgebrd with its panel routine dlabrd:
// the reduction of a dense m x n matrix to bidiagonal form, A = Q B Pᵀ, with
// results identical to the bit to dgebrd given its optimal workspace, on up to
// two threads.
//
// dgebrd reduces nb rows and columns at a time (the panel, dlabrd), then
// updates the rest of the matrix with two matrix products. Most of its time
// goes to two matrix-vector products per row of the panel, each over all of
// the unreduced matrix. This driver makes the calls dgebrd and dlabrd make,
// with the block sizes ilaenv gives them, and cuts those two products and the
// update in two for two threads, as svd/split_work describes. That is done
// for m >= n (upper bidiagonal, the case of the square matrices a QR or LQ
// factorisation leaves); for m < n it calls dgebrd itself.
//
// The caller holds OpenBLAS to one thread per call (svd/blas_threads).
#ifndef TRC_SVD_BIDIAGONAL_REDUCTION_H_
#define TRC_SVD_BIDIAGONAL_REDUCTION_H_

#include <expected>
#include <string>
#include <vector>

#include "linalg/matrix/dense.h"
#include "linalg/svd/split_work.h"

namespace svd {

struct BidiagonalFactors {
  // The r = min(m, n) diagonal and r - 1 off-diagonal values of B.
  std::vector<double> d;
  std::vector<double> e;
  // The r scalar factors of Q's and of P's reflectors.
  std::vector<double> tauq;
  std::vector<double> taup;
};

// dgebrd: a is overwritten with B's diagonals and the Householder vectors of
// Q (below the diagonal) and P (above the bidiagonal), as dgebrd leaves it.
// Fails with a text naming the LAPACK routine when one reports an error.
std::expected<BidiagonalFactors, std::string> BidiagonalizeInPlace(
    matrix::DenseMatrix& a, const SplitOptions& options = {});

}  // namespace svd

#endif  // TRC_SVD_BIDIAGONAL_REDUCTION_H_

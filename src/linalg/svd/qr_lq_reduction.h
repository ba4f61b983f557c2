// svd/qr_lq_reduction: LAPACK's dgeqrf and dgelqf: the QR factorisation
// X = QR of a tall matrix and the LQ factorisation X = LQ of a wide one, with results identical to
// the bit to LAPACK's dgeqrf and dgelqf given their optimal workspace, on up to two threads.
//
// Both routines factorise a panel of nb columns (rows) at a time and apply
// its block reflector to the rest of the matrix (dlarfb). This driver makes
// the calls dgeqrf and dgelqf make, with the block sizes ilaenv gives them,
// and cuts each large update in two by columns (rows) for two threads, as
// svd/split_work describes.
//
// The caller holds OpenBLAS to one thread per call (svd/blas_threads).
#ifndef TRC_SVD_QR_LQ_REDUCTION_H_
#define TRC_SVD_QR_LQ_REDUCTION_H_

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "linalg/matrix/dense.h"
#include "linalg/svd/split_work.h"

namespace svd {

// dgeqrf: x (m x n) is overwritten with R on and above the diagonal and the
// Householder vectors below it; returns the min(m, n) scalar factors. Fails
// with a text naming the LAPACK routine when one reports an error.
std::expected<std::vector<double>, std::string> FactoriseQr(matrix::DenseMatrix& x,
                                                            const SplitOptions& options = {});

// dgelqf: x (m x n) is overwritten with L on and below the diagonal and the
// Householder vectors to the right of it; returns the min(m, n) scalar factors.
std::expected<std::vector<double>, std::string> FactoriseLq(matrix::DenseMatrix& x,
                                                            const SplitOptions& options = {});

}  // namespace svd

#endif  // TRC_SVD_QR_LQ_REDUCTION_H_

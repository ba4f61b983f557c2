// svd/dgesvd_reduction: the part of LAPACK's dgesvd before and after its QR
// iteration. Reduces a dense m x N matrix to bidiagonal form exactly as
// dgesvd does before that iteration, so that the diagonal, the
// off-diagonal and the Householder vectors are, to the bit, the ones dgesvd
// works on. dgesvd's choice of route is followed:
// - m >= N past its crossover (about 1.6 N, from ilaenv): X = QR by dgeqrf,
//   then dgebrd reduces the N x N R (zeros below the diagonal, leading
//   dimension N) to upper bidiagonal form;
// - N > m past the crossover: X = LQ by dgelqf, then dgebrd reduces the m x m
//   L (zeros above the diagonal) to upper bidiagonal form;
// - otherwise dgebrd reduces X in place: upper bidiagonal when m >= N, lower
//   when m < N.
// Every LAPACK call gets its optimal workspace, so the blocking is the one
// dgesvd uses with its own optimal workspace. The QR and LQ factorisations run
// on svd/qr_lq_reduction and the bidiagonal reduction on
// svd/bidiagonal_reduction, which give dgeqrf's, dgelqf's and dgebrd's bits
// on up to two threads. Q of the QR factorisation and the left bidiagonalising vectors are
// never formed.
//
// The right singular vectors dgesvd computes are VT = F V0 (times the first m
// rows of the LQ factor's Q on the LQ route), where V0 is what its QR
// iteration starts from (FormV0) and F is the iteration's transformation.
// RightVectorRows gives a few rows of that product from a few rows of F
// without forming V0.
#ifndef TRC_SVD_DGESVD_REDUCTION_H_
#define TRC_SVD_DGESVD_REDUCTION_H_

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "linalg/matrix/dense.h"

namespace svd {

enum class Reduction { kDirect, kQrFirst, kLqFirst };

struct Bidiagonal {
  Reduction reduction = Reduction::kDirect;
  // Lower bidiagonal (direct reduction of a wide matrix); upper otherwise.
  bool lower = false;
  // The r = min(m, N) diagonal and r - 1 off-diagonal values.
  std::vector<double> d;
  std::vector<double> e;
  // dgebrd's output: X (direct), R (QR first) or L (LQ first), reduced. The
  // Householder vectors of P lie above the bidiagonal.
  matrix::DenseMatrix reduced;
  // The scalar factors of P's reflectors.
  std::vector<double> taup;
  // LQ first: dgelqf's output (m x N) and its scalar factors.
  matrix::DenseMatrix lq;
  std::vector<double> lqTau;
  // N, the number of columns of the matrix reduced.
  int64_t columns = 0;
};

// dgesvd's crossover: whether it factorises an m x n matrix by QR (m >= n) or
// LQ (m < n) before reducing it.
bool DgesvdFactorsFirst(int64_t m, int64_t n);

// Reduces x (m x N, both >= 1; taken by value and consumed) as dgesvd does.
// Fails with a text naming the LAPACK routine when one reports an error. The
// caller is expected to hold OpenBLAS to one thread.
std::expected<Bidiagonal, std::string> ReduceAsDgesvd(matrix::DenseMatrix x);

// V0, the matrix dgesvd hands to its QR iteration as VT, formed by dorgbr('P')
// from a copy of the part of `reduced` above the diagonal: r x N on the
// direct route of a wide matrix, r x r otherwise.
std::expected<matrix::DenseMatrix, std::string> FormV0(const Bidiagonal& b);

// Given w, `rows` rows of F as a rows x r column-major matrix, returns the
// rows x N matrix w V0 (times the first r rows of Q on the LQ route), by
// dormbr (and dormlq) without forming V0 or Q.
std::expected<std::vector<double>, std::string> RightVectorRows(const Bidiagonal& b,
                                                                std::vector<double> w,
                                                                int64_t rows);

// On the LQ route, w (rows x r) times the first r rows of the LQ factor's Q,
// by dormlq; w unchanged on the other routes.
std::expected<std::vector<double>, std::string> TimesLqQ(const Bidiagonal& b, std::vector<double> w,
                                                         int64_t rows);

}  // namespace svd

#endif  // TRC_SVD_DGESVD_REDUCTION_H_

// matrix/blocked_qr: the QR factorisation X = QR of a tall matrix and the LQ
// factorisation X = LQ of a wide one, with results identical to the bit to
// LAPACK's dgeqrf and dgelqf given their optimal workspace, on up to two
// threads.
//
// Both routines factorise a panel of nb columns (rows) at a time and apply
// its block reflector to the rest of the matrix (dlarfb). Each column (row) of
// that update is computed on its own, so the update can be cut in two and the
// halves given to two threads. This driver makes the calls dgeqrf and dgelqf
// make, with the block sizes ilaenv gives them, and cuts every large update at
// a multiple of 32 columns (rows) from its start, so that both halves fall on
// the tiles the BLAS kernels would use for the whole update. Whether a kernel
// set tiles the same way whatever the size of the update has to be checked:
// the cut is made only on the kernel sets the tests check (BlasCoreName() in
// SplitsUpdatesSafely), and elsewhere the whole update runs on one thread.
//
// The caller holds OpenBLAS to one thread per call (matrix/blas_threads).
#ifndef TRC_MATRIX_BLOCKED_QR_H_
#define TRC_MATRIX_BLOCKED_QR_H_

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "matrix/dense.h"

namespace matrix {

// An update of fewer entries than this runs on one thread: below it, starting
// a thread costs more than it saves.
inline constexpr int64_t kMinSplitEntries = int64_t{1} << 18;

struct QrOptions {
  // Threads for the updates: 1 or 2 (the machine's core count by default).
  int threads = 0;
  // Updates of at least this many entries are split.
  int64_t minSplitEntries = kMinSplitEntries;
};

// Whether the BLAS kernel set in use is one on which a split update is known
// to give the bits of the whole one.
bool SplitsUpdatesSafely();

// dgeqrf: x (m x n) is overwritten with R on and above the diagonal and the
// Householder vectors below it; returns the min(m, n) scalar factors. Fails
// with a text naming the LAPACK routine when one reports an error.
std::expected<std::vector<double>, std::string> FactoriseQr(DenseMatrix& x, const QrOptions& options = {});

// dgelqf: x (m x n) is overwritten with L on and below the diagonal and the
// Householder vectors to the right of it; returns the min(m, n) scalar factors.
std::expected<std::vector<double>, std::string> FactoriseLq(DenseMatrix& x, const QrOptions& options = {});

}  // namespace matrix

#endif  // TRC_MATRIX_BLOCKED_QR_H_

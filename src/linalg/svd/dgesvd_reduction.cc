#include "linalg/svd/dgesvd_reduction.h"

#include <lapacke.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "linalg/svd/bidiagonal_reduction.h"
#include "linalg/svd/lapack_prototypes.h"
#include "linalg/svd/qr_lq_reduction.h"
#include "linalg/svd/workspace.h"

namespace svd {
namespace {

using matrix::DenseMatrix;

lapack_int Int(int64_t n) { return static_cast<lapack_int>(n); }

// Copies the upper (or lower) triangle of the first n columns of a (leading
// dimension lda) into an n x n matrix with zeros elsewhere.
DenseMatrix Triangle(const DenseMatrix& a, int64_t n, bool upper) {
  DenseMatrix t(n, n);
  const int64_t lda = a.rows();
  for (int64_t j = 0; j < n; ++j) {
    const double* col = a.data() + j * lda;
    if (upper) {
      std::copy(col, col + j + 1, t.data() + j * n);
    } else {
      std::copy(col + j, col + n, t.data() + j * n + j);
    }
  }
  return t;
}

}  // namespace

bool DgesvdFactorsFirst(int64_t m, int64_t n) {
  const int ispec = 6;
  const int n1 = static_cast<int>(m);
  const int n2 = static_cast<int>(n);
  const int zero = 0;
  const int mnthr = ilaenv_(&ispec, "DGESVD", "SS", &n1, &n2, &zero, &zero, 6, 2);
  return m >= n ? m >= mnthr : n >= mnthr;
}

std::expected<Bidiagonal, std::string> ReduceAsDgesvd(DenseMatrix x) {
  const int64_t m = x.rows();
  const int64_t n = x.cols();
  Bidiagonal b;
  b.columns = n;
  if (!DgesvdFactorsFirst(m, n)) {
    b.reduction = Reduction::kDirect;
    b.lower = m < n;
    b.reduced = std::move(x);
  } else if (m >= n) {
    b.reduction = Reduction::kQrFirst;
    auto tau = FactoriseQr(x);
    if (!tau) return std::unexpected(tau.error());
    b.reduced = Triangle(x, n, /*upper=*/true);
    x = DenseMatrix();  // Q is not needed: give its memory back now.
  } else {
    b.reduction = Reduction::kLqFirst;
    auto tau = FactoriseLq(x);
    if (!tau) return std::unexpected(tau.error());
    b.lqTau = std::move(*tau);
    b.reduced = Triangle(x, m, /*upper=*/false);
    b.lq = std::move(x);
  }

  auto factors = BidiagonalizeInPlace(b.reduced);
  if (!factors) return std::unexpected(factors.error());
  b.d = std::move(factors->d);
  b.e = std::move(factors->e);
  b.taup = std::move(factors->taup);
  return b;
}

std::expected<DenseMatrix, std::string> FormV0(const Bidiagonal& b) {
  const int64_t r = static_cast<int64_t>(b.d.size());
  const int64_t rows = b.reduced.rows();
  // Pᵀ's order, and the number of its rows dgesvd forms.
  const int64_t cols = b.reduced.cols();
  DenseMatrix v0(r, cols);
  for (int64_t j = 0; j < cols; ++j) {
    const int64_t top = std::min(j + 1, r);
    std::copy(b.reduced.data() + j * rows, b.reduced.data() + j * rows + top, v0.data() + j * r);
  }
  // dorgbr('P', r, cols, K, ...) with K the rows of the matrix dgebrd reduced.
  const lapack_int k = Int(rows);
  const lapack_int info = WithOptimalWorkspace([&](double* work, lapack_int lwork) {
    return LAPACKE_dorgbr_work(LAPACK_COL_MAJOR, 'P', Int(r), Int(cols), k, v0.data(), Int(r),
                               b.taup.data(), work, lwork);
  });
  if (info != 0) return std::unexpected(LapackFailed("dorgbr", info));
  return v0;
}

std::expected<std::vector<double>, std::string> RightVectorRows(const Bidiagonal& b,
                                                                std::vector<double> w,
                                                                int64_t rows) {
  if (rows == 0) return std::vector<double>();
  const int64_t order = b.reduced.cols();  // the order of P
  // w padded with zero columns to rows x order: [w 0] Pᵀ is w times the
  // first r rows of Pᵀ.
  w.resize(static_cast<std::size_t>(rows * order), 0.0);
  const lapack_int info = WithOptimalWorkspace([&](double* work, lapack_int lwork) {
    return LAPACKE_dormbr_work(LAPACK_COL_MAJOR, 'P', 'R', 'T', Int(rows), Int(order),
                               Int(b.reduced.rows()), b.reduced.data(), Int(b.reduced.rows()),
                               b.taup.data(), w.data(), Int(rows), work, lwork);
  });
  if (info != 0) return std::unexpected(LapackFailed("dormbr", info));
  return TimesLqQ(b, std::move(w), rows);
}

std::expected<std::vector<double>, std::string> TimesLqQ(const Bidiagonal& b, std::vector<double> w,
                                                         int64_t rows) {
  if (b.reduction != Reduction::kLqFirst || rows == 0) return w;
  const int64_t r = static_cast<int64_t>(b.d.size());
  const int64_t n = b.columns;
  // [w 0] Q, with Q the N x N orthogonal factor of the LQ factorisation.
  w.resize(static_cast<std::size_t>(rows * n), 0.0);
  const lapack_int m = Int(b.lq.rows());
  const lapack_int info = WithOptimalWorkspace([&](double* work, lapack_int lwork) {
    return LAPACKE_dormlq_work(LAPACK_COL_MAJOR, 'R', 'N', Int(rows), Int(n), Int(r), b.lq.data(),
                               m, b.lqTau.data(), w.data(), Int(rows), work, lwork);
  });
  if (info != 0) return std::unexpected(LapackFailed("dormlq", info));
  return w;
}

}  // namespace svd

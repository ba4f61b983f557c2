#include "linalg/svd/qr_lq_reduction.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "linalg/svd/lapack_prototypes.h"
#include "linalg/svd/split_work.h"

namespace svd {
namespace {

using matrix::DenseMatrix;

struct Blocking {
  int nb = 1;
  int nx = 0;
  bool blocked = false;
};

// The block size and crossover dgeqrf (dgelqf) chooses for an m x n matrix
// when given its optimal workspace, n * nb (m * nb).
Blocking BlockingFor(const char* routine, int m, int n) {
  const int k = std::min(m, n);
  const int one = 1, three = 3, none = -1;
  Blocking b;
  b.nb = ilaenv_(&one, routine, " ", &m, &n, &none, &none, std::strlen(routine), 1);
  const int nbmin = 2;  // ilaenv's minimum, used only with less workspace
  if (b.nb > 1 && b.nb < k) {
    b.nx =
        std::max(0, ilaenv_(&three, routine, " ", &m, &n, &none, &none, std::strlen(routine), 1));
  }
  b.blocked = b.nb >= nbmin && b.nb < k && b.nx < k;
  return b;
}

// dgeqrf (rowwise false) or dgelqf (rowwise true).
std::expected<std::vector<double>, std::string> Factorise(DenseMatrix& x, bool rowwise,
                                                          const SplitOptions& options) {
  const int m = static_cast<int>(x.rows());
  const int n = static_cast<int>(x.cols());
  const int lda = std::max(m, 1);
  const int k = std::min(m, n);
  std::vector<double> tau(static_cast<std::size_t>(k));
  if (k == 0) return tau;
  double* a = x.data();
  auto at = [&](int i, int j) {
    return a + i + static_cast<std::size_t>(j) * static_cast<std::size_t>(lda);
  };
  std::vector<double> panelWork(static_cast<std::size_t>(std::max(m, n)));
  // dgeqr2 on count columns from (i, i), dgelq2 on count rows.
  auto panel = [&](int i, int count, int* info) {
    int rows = rowwise ? count : m - i;
    int cols = rowwise ? n - i : count;
    (rowwise ? dgelq2_ : dgeqr2_)(&rows, &cols, at(i, i), &lda, tau.data() + i, panelWork.data(),
                                  info);
  };
  const Blocking b = BlockingFor(rowwise ? "DGELQF" : "DGEQRF", m, n);
  SplitRunner runner(options);
  const int rest = rowwise ? m : n;  // the columns (rows) a panel's reflector updates
  // As in dgeqrf and dgelqf, T and the update's workspace share one array of
  // nb columns of leading dimension `rest`: T in the first ib rows, the
  // workspace below them. The second thread's array has the same layout.
  const int ldwork = std::max(rest, 1);
  std::vector<double> t(static_cast<std::size_t>(ldwork) * static_cast<std::size_t>(b.nb));
  std::vector<double> work1(runner.threads() > 1 ? t.size() : 0);
  int info = 0;
  int i = 0;
  if (b.blocked) {
    for (; i < k - b.nx; i += b.nb) {
      const int ib = std::min(k - i, b.nb);
      const int order = rowwise ? n - i : m - i;
      panel(i, ib, &info);
      if (info != 0) break;
      if (i + ib >= rest) continue;
      dlarft_("F", rowwise ? "R" : "C", &order, &ib, at(i, i), &lda, tau.data() + i, t.data(),
              &ldwork, 1, 1);
      // QR: Hᵀ from the left on columns i + ib .., LQ: H from the right on
      // rows i + ib ...
      runner.Run(rest - i - ib, order, [&](int64_t begin, int64_t end, int slot) {
        double* work = (slot == 0 ? t.data() : work1.data()) + ib;
        const int count = static_cast<int>(end - begin);
        const int first = i + ib + static_cast<int>(begin);
        if (rowwise) {
          dlarfb_("R", "N", "F", "R", &count, &order, &ib, at(i, i), &lda, t.data(), &ldwork,
                  at(first, i), &lda, work, &ldwork, 1, 1, 1, 1);
        } else {
          dlarfb_("L", "T", "F", "C", &order, &count, &ib, at(i, i), &lda, t.data(), &ldwork,
                  at(i, first), &lda, work, &ldwork, 1, 1, 1, 1);
        }
      });
    }
  }
  if (info == 0 && i < k) panel(i, rowwise ? m - i : n - i, &info);
  if (info != 0) return std::unexpected(LapackFailed(rowwise ? "dgelq2" : "dgeqr2", info));
  return tau;
}

}  // namespace

std::expected<std::vector<double>, std::string> FactoriseQr(DenseMatrix& x,
                                                            const SplitOptions& options) {
  return Factorise(x, /*rowwise=*/false, options);
}

std::expected<std::vector<double>, std::string> FactoriseLq(DenseMatrix& x,
                                                            const SplitOptions& options) {
  return Factorise(x, /*rowwise=*/true, options);
}

}  // namespace svd

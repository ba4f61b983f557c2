#include "linalg/svd/bidiagonal_reduction.h"

#include <lapacke.h>

#include <algorithm>
#include <cstddef>

#include "linalg/svd/lapack_prototypes.h"
#include "linalg/svd/split_work.h"
#include "linalg/svd/workspace.h"

namespace svd {
namespace {

using matrix::DenseMatrix;

constexpr double kOne = 1.0;
constexpr double kMinusOne = -1.0;
constexpr double kZero = 0.0;
constexpr int kInc = 1;

// A column-major view: At(i, j) is entry (i, j), 0-based.
struct View {
  double* data;
  int ld;
  double* At(int i, int j) const { return data + i + static_cast<std::ptrdiff_t>(j) * ld; }
};

// dgemv('T', rows, cols, 1, a, lda, x, 1, 0, y, 1), the cols outputs cut in
// two.
void SplitTransposedProduct(int rows, int cols, const View& a, const double* x, double* y,
                            SplitRunner& runner) {
  runner.Run(cols, rows, [&](int64_t begin, int64_t end, int) {
    const int count = static_cast<int>(end - begin);
    dgemv_("T", &rows, &count, &kOne, a.At(0, static_cast<int>(begin)), &a.ld, x, &kInc, &kZero,
           y + begin, &kInc, 1);
  });
}

// dgemv('N', rows, cols, 1, a, lda, x, incx, 0, y, 1), the rows outputs cut in
// two.
void SplitProduct(int rows, int cols, const View& a, const double* x, int incx, double* y,
                  SplitRunner& runner) {
  runner.Run(rows, cols, [&](int64_t begin, int64_t end, int) {
    const int count = static_cast<int>(end - begin);
    dgemv_("N", &count, &cols, &kOne, a.At(static_cast<int>(begin), 0), &a.ld, x, &incx, &kZero,
           y + begin, &kInc, 1);
  });
}

// dlabrd for m >= n: reduces the first nb rows and columns of the m x n
// matrix a to upper bidiagonal form and returns in x (m x nb) and y (n x nb)
// the matrices that update the rest, A := A - V Yᵀ - X Uᵀ. Every call is
// dlabrd's own, in its order; the two products over the unreduced matrix
// are split.
void ReducePanel(int m, int n, int nb, const View& a, double* d, double* e, double* tauq,
                 double* taup, const View& x, const View& y, SplitRunner& runner) {
  for (int i = 0; i < nb; ++i) {
    const int below = m - i;  // rows i .. m - 1
    const int done = i;       // columns (and rows) already reduced
    // Update column i with the reflectors so far, then annihilate it below
    // the diagonal.
    dgemv_("N", &below, &done, &kMinusOne, a.At(i, 0), &a.ld, y.At(i, 0), &y.ld, &kOne, a.At(i, i),
           &kInc, 1);
    dgemv_("N", &below, &done, &kMinusOne, x.At(i, 0), &x.ld, a.At(0, i), &kInc, &kOne, a.At(i, i),
           &kInc, 1);
    dlarfg_(&below, a.At(i, i), a.At(std::min(i + 1, m - 1), i), &kInc, tauq + i);
    d[i] = *a.At(i, i);
    if (i + 1 >= n) continue;
    *a.At(i, i) = 1.0;
    const int right = n - i - 1;  // columns i + 1 .. n - 1
    // Column i of Y.
    SplitTransposedProduct(below, right, View{a.At(i, i + 1), a.ld}, a.At(i, i), y.At(i + 1, i),
                           runner);
    dgemv_("T", &below, &done, &kOne, a.At(i, 0), &a.ld, a.At(i, i), &kInc, &kZero, y.At(0, i),
           &kInc, 1);
    dgemv_("N", &right, &done, &kMinusOne, y.At(i + 1, 0), &y.ld, y.At(0, i), &kInc, &kOne,
           y.At(i + 1, i), &kInc, 1);
    dgemv_("T", &below, &done, &kOne, x.At(i, 0), &x.ld, a.At(i, i), &kInc, &kZero, y.At(0, i),
           &kInc, 1);
    dgemv_("T", &done, &right, &kMinusOne, a.At(0, i + 1), &a.ld, y.At(0, i), &kInc, &kOne,
           y.At(i + 1, i), &kInc, 1);
    dscal_(&right, tauq + i, y.At(i + 1, i), &kInc);
    // Update row i, then annihilate it right of the superdiagonal.
    const int through = i + 1;
    dgemv_("N", &right, &through, &kMinusOne, y.At(i + 1, 0), &y.ld, a.At(i, 0), &a.ld, &kOne,
           a.At(i, i + 1), &a.ld, 1);
    dgemv_("T", &done, &right, &kMinusOne, a.At(0, i + 1), &a.ld, x.At(i, 0), &x.ld, &kOne,
           a.At(i, i + 1), &a.ld, 1);
    dlarfg_(&right, a.At(i, i + 1), a.At(i, std::min(i + 2, n - 1)), &a.ld, taup + i);
    e[i] = *a.At(i, i + 1);
    *a.At(i, i + 1) = 1.0;
    // Column i of X.
    const int under = m - i - 1;  // rows i + 1 .. m - 1
    SplitProduct(under, right, View{a.At(i + 1, i + 1), a.ld}, a.At(i, i + 1), a.ld, x.At(i + 1, i),
                 runner);
    dgemv_("T", &right, &through, &kOne, y.At(i + 1, 0), &y.ld, a.At(i, i + 1), &a.ld, &kZero,
           x.At(0, i), &kInc, 1);
    dgemv_("N", &under, &through, &kMinusOne, a.At(i + 1, 0), &a.ld, x.At(0, i), &kInc, &kOne,
           x.At(i + 1, i), &kInc, 1);
    dgemv_("N", &done, &right, &kOne, a.At(0, i + 1), &a.ld, a.At(i, i + 1), &a.ld, &kZero,
           x.At(0, i), &kInc, 1);
    dgemv_("N", &under, &done, &kMinusOne, x.At(i + 1, 0), &x.ld, x.At(0, i), &kInc, &kOne,
           x.At(i + 1, i), &kInc, 1);
    dscal_(&under, taup + i, x.At(i + 1, i), &kInc);
  }
}

// dgebrd itself, with its optimal workspace.
std::expected<void, std::string> Lapack(DenseMatrix& a, BidiagonalFactors& f) {
  const auto m = static_cast<lapack_int>(a.rows());
  const auto n = static_cast<lapack_int>(a.cols());
  const lapack_int lda = std::max(m, 1);
  const lapack_int info = WithOptimalWorkspace([&](double* work, lapack_int lwork) {
    return LAPACKE_dgebrd_work(LAPACK_COL_MAJOR, m, n, a.data(), lda, f.d.data(), f.e.data(),
                               f.tauq.data(), f.taup.data(), work, lwork);
  });
  if (info != 0) return std::unexpected(LapackFailed("dgebrd", info));
  return {};
}

}  // namespace

std::expected<BidiagonalFactors, std::string> BidiagonalizeInPlace(DenseMatrix& a,
                                                                   const SplitOptions& options) {
  const int m = static_cast<int>(a.rows());
  const int n = static_cast<int>(a.cols());
  const int r = std::min(m, n);
  BidiagonalFactors f;
  // Room for dgebrd's r - 1 off-diagonal values even when r is 0 or 1.
  f.d.assign(static_cast<std::size_t>(std::max(r, 1)), 0.0);
  f.e.assign(static_cast<std::size_t>(std::max(r, 1)), 0.0);
  f.tauq.assign(f.d.size(), 0.0);
  f.taup.assign(f.d.size(), 0.0);
  auto finish = [&]() {
    f.d.resize(static_cast<std::size_t>(r));
    f.e.resize(static_cast<std::size_t>(std::max(r - 1, 0)));
    f.tauq.resize(static_cast<std::size_t>(r));
    f.taup.resize(static_cast<std::size_t>(r));
    return std::move(f);
  };
  auto viaLapack = [&]() -> std::expected<BidiagonalFactors, std::string> {
    auto done = Lapack(a, f);
    if (!done) return std::unexpected(done.error());
    return finish();
  };
  // dgebrd itself where nothing would be split.
  if (m < n || r == 0) return viaLapack();
  SplitRunner runner(options);
  if (runner.threads() < 2) return viaLapack();

  // dgebrd's blocking with its optimal workspace (m + n) nb.
  const int one = 1, three = 3, none = -1;
  const int nb = std::max(1, ilaenv_(&one, "DGEBRD", " ", &m, &n, &none, &none, 6, 1));
  int nx = r;
  if (nb > 1 && nb < r)
    nx = std::max(nb, ilaenv_(&three, "DGEBRD", " ", &m, &n, &none, &none, 6, 1));

  const View whole{a.data(), std::max(m, 1)};
  // X (m x nb) then Y (n x nb), as dgebrd lays them out in its workspace.
  std::vector<double> work(static_cast<std::size_t>(m + n) * static_cast<std::size_t>(nb));
  const View x{work.data(), m};
  const View y{work.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(nb), n};
  int i = 0;
  for (; i < r - nx; i += nb) {
    ReducePanel(m - i, n - i, nb, View{whole.At(i, i), whole.ld}, f.d.data() + i, f.e.data() + i,
                f.tauq.data() + i, f.taup.data() + i, x, y, runner);
    // A := A - V Yᵀ - X Uᵀ on rows and columns i + nb .., by columns.
    const int rows = m - i - nb;
    runner.Run(n - i - nb, rows, [&](int64_t begin, int64_t end, int) {
      const int cols = static_cast<int>(end - begin);
      const int first = i + nb + static_cast<int>(begin);
      dgemm_("N", "T", &rows, &cols, &nb, &kMinusOne, whole.At(i + nb, i), &whole.ld,
             y.At(nb + static_cast<int>(begin), 0), &y.ld, &kOne, whole.At(i + nb, first),
             &whole.ld, 1, 1);
      dgemm_("N", "N", &rows, &cols, &nb, &kMinusOne, x.At(nb, 0), &x.ld, whole.At(i, first),
             &whole.ld, &kOne, whole.At(i + nb, first), &whole.ld, 1, 1);
    });
    for (int j = i; j < i + nb; ++j) {
      *whole.At(j, j) = f.d[static_cast<std::size_t>(j)];
      *whole.At(j, j + 1) = f.e[static_cast<std::size_t>(j)];
    }
  }
  int info = 0;
  const int rows = m - i;
  const int cols = n - i;
  std::vector<double> panelWork(static_cast<std::size_t>(std::max(m, n)));
  dgebd2_(&rows, &cols, whole.At(i, i), &whole.ld, f.d.data() + i, f.e.data() + i,
          f.tauq.data() + i, f.taup.data() + i, panelWork.data(), &info);
  if (info != 0) return std::unexpected(LapackFailed("dgebd2", info));
  return finish();
}

}  // namespace svd

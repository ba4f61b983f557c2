#include "matrix/blocked_qr.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>

#include "matrix/blas_threads.h"
#include "matrix/lapack_routines.h"

namespace matrix {
namespace {

// Split updates are cut at multiples of this from their start: a multiple of
// every register tile of the kernel sets in kSafeCores.
constexpr int64_t kCutAlignment = 32;

// Kernel sets on which the tests check that split updates give dgeqrf's and
// dgelqf's bits. The AVX-512 sets (SkylakeX, Cooperlake) do not: some of
// their kernels depend on the size of the whole update.
constexpr const char* kSafeCores[] = {"Haswell", "Zen",     "Sandybridge", "Nehalem", "Core2", "Penryn",
                                      "Dunnington", "Atom", "Barcelona",   "Bobcat",  "Prescott"};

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
    b.nx = std::max(0, ilaenv_(&three, routine, " ", &m, &n, &none, &none, std::strlen(routine), 1));
  }
  b.blocked = b.nb >= nbmin && b.nb < k && b.nx < k;
  return b;
}

int ThreadsFor(const QrOptions& options) {
  int threads = options.threads;
  if (threads <= 0) threads = static_cast<int>(std::min(2u, std::max(1u, std::thread::hardware_concurrency())));
  if (threads > 1 && !SplitsUpdatesSafely()) threads = 1;
  return std::min(threads, 2);
}

// Runs update(begin, end, work) over [0, count), cut in two at a multiple of
// kCutAlignment when worth it. Each part gets its own workspace.
template <typename Update>
void RunUpdate(int64_t count, int64_t entriesPer, int threads, const QrOptions& options,
               double* work0, double* work1, Update update) {
  const int64_t cut = count / 2 / kCutAlignment * kCutAlignment;
  if (threads < 2 || cut == 0 || count * entriesPer < options.minSplitEntries) {
    update(0, count, work0);
    return;
  }
  std::thread second([&] { update(cut, count, work1); });
  update(0, cut, work0);
  second.join();
}

std::string Failed(const char* routine, int info) {
  return std::string(routine) + " failed with info " + std::to_string(info);
}

}  // namespace

bool SplitsUpdatesSafely() {
  const char* core = BlasCoreName();
  if (core == nullptr) return false;
  return std::any_of(std::begin(kSafeCores), std::end(kSafeCores),
                     [core](const char* safe) { return std::strcmp(core, safe) == 0; });
}

namespace {

// dgeqrf (rowwise false) or dgelqf (rowwise true).
std::expected<std::vector<double>, std::string> Factorise(DenseMatrix& x, bool rowwise, const QrOptions& options) {
  const int m = static_cast<int>(x.rows());
  const int n = static_cast<int>(x.cols());
  const int lda = std::max(m, 1);
  const int k = std::min(m, n);
  std::vector<double> tau(static_cast<std::size_t>(k));
  if (k == 0) return tau;
  double* a = x.data();
  auto at = [&](int i, int j) { return a + i + static_cast<std::size_t>(j) * static_cast<std::size_t>(lda); };
  std::vector<double> panelWork(static_cast<std::size_t>(std::max(m, n)));
  // dgeqr2 on count columns from (i, i), dgelq2 on count rows.
  auto panel = [&](int i, int count, int* info) {
    int rows = rowwise ? count : m - i;
    int cols = rowwise ? n - i : count;
    (rowwise ? dgelq2_ : dgeqr2_)(&rows, &cols, at(i, i), &lda, tau.data() + i, panelWork.data(), info);
  };
  const Blocking b = BlockingFor(rowwise ? "DGELQF" : "DGEQRF", m, n);
  const int threads = ThreadsFor(options);
  const int rest = rowwise ? m : n;  // the columns (rows) a panel's reflector updates
  // As in dgeqrf and dgelqf, T and the update's workspace share one array of
  // leading dimension `rest`: T in its first nb columns, the workspace after
  // them. The second thread's workspace has the same leading dimension.
  const int ldwork = std::max(rest, 1);
  std::vector<double> t(static_cast<std::size_t>(ldwork) * static_cast<std::size_t>(b.nb) * 2);
  std::vector<double> work1(threads > 1 ? t.size() : 0);
  int info = 0;
  int i = 0;
  if (b.blocked) {
    for (; i < k - b.nx; i += b.nb) {
      const int ib = std::min(k - i, b.nb);
      const int order = rowwise ? n - i : m - i;
      panel(i, ib, &info);
      if (info != 0) break;
      if (i + ib >= rest) continue;
      dlarft_("F", rowwise ? "R" : "C", &order, &ib, at(i, i), &lda, tau.data() + i, t.data(), &ldwork, 1, 1);
      // QR: Hᵀ from the left on columns i + ib .., LQ: H from the right on
      // rows i + ib ...
      RunUpdate(rest - i - ib, order, threads, options, t.data() + ib, work1.data() + ib,
                [&](int64_t begin, int64_t end, double* work) {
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
  if (info != 0) return std::unexpected(Failed(rowwise ? "dgelq2" : "dgeqr2", info));
  return tau;
}

}  // namespace

std::expected<std::vector<double>, std::string> FactoriseQr(DenseMatrix& x, const QrOptions& options) {
  return Factorise(x, /*rowwise=*/false, options);
}

std::expected<std::vector<double>, std::string> FactoriseLq(DenseMatrix& x, const QrOptions& options) {
  return Factorise(x, /*rowwise=*/true, options);
}

}  // namespace matrix

// dgesvd_phases: where dgesvd (JOBU = JOBVT = 'S') spends its time on the
// weighted term-document matrix of a training file. For a tall matrix well
// past the QR crossover (m >= about 1.6 N, every benchmark size) dgesvd with
// its optimal workspace runs this sequence, which is replayed here call by
// call with OpenBLAS on one thread, each call timed:
//
//   dgeqrf   X = Q R                          (Householder QR, m x N)
//   dorgqr   Q formed in place of X           (m x N)
//   dgebrd   R = Q_B B P_Bᵀ                   (bidiagonal reduction, N x N)
//   dorgbr   Q_B and P_Bᵀ formed              (N x N each)
//   dbdsqr   B = U_B Σ V_Bᵀ, rotations applied to Q_B and P_Bᵀ (dlasr)
//   dgemm    U = Q (Q_B U_B)                  (m x N times N x N)
//
// Usage: dgesvd_phases TRAINING.csv
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/csv/csv.h"
#include "base/fileio/fileio.h"
#include "base/words/word_tokeniser.h"
#include "linalg/matrix/dense.h"
#include "linalg/svd/blas_threads.h"
#include "linalg/svd/svd.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/lsi/tfidf_weighting.h"
#include "trainer/pdfcmp/learn.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "dgesvd_phases: %s\n", what.c_str());
  std::exit(1);
}

class Phases {
 public:
  void Lap(const char* name) {
    const auto now = Clock::now();
    names_.push_back(name);
    seconds_.push_back(std::chrono::duration<double>(now - start_).count());
    start_ = Clock::now();
  }
  void Print() const {
    double total = 0;
    for (double s : seconds_) total += s;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      std::printf("%s\t%.3f s\t%.1f %%\n", names_[i], seconds_[i], 100 * seconds_[i] / total);
    }
    std::printf("all\t%.3f s\n", total);
  }

 private:
  std::vector<const char*> names_;
  std::vector<double> seconds_;
  Clock::time_point start_ = Clock::now();
};

std::vector<double> Work(double optimal) {
  return std::vector<double>(static_cast<std::size_t>(std::max(1.0, optimal)));
}

void Check(lapack_int info, const char* what) {
  if (info != 0) Fail(std::string(what) + " failed, info " + std::to_string(info));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: dgesvd_phases TRAINING.csv");
  auto content = fileio::ReadWholeFile(argv[1]);
  if (!content) Fail(content.error());
  auto records = csv::Parse(std::move(*content));
  if (!records) Fail(records.error());
  if (records->size() >= 2) records->erase(records->begin());
  std::vector<std::string> texts;
  for (auto& r : *records) texts.push_back(std::move(r.at(trainingfile::kTextField)));
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  lsi::TfidfWeighting weighting;
  matrix::DenseMatrix x = svd::DenseCopy(weighting.FitTransform(counter.FitTransform(texts)));

  const auto m = static_cast<lapack_int>(x.rows());
  const auto n = static_cast<lapack_int>(x.cols());
  std::printf("matrix\t%d x %d\n", m, n);
  if (m < 2 * n) Fail("only tall matrices (m >= 2 N) are broken down");
  const auto nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::vector<double> tau(static_cast<std::size_t>(n)), s(static_cast<std::size_t>(n)),
      e(static_cast<std::size_t>(n)), tauq(static_cast<std::size_t>(n)),
      taup(static_cast<std::size_t>(n));
  std::vector<double> r(nn), vt(nn);
  std::vector<double> u(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
  double* a = x.data();
  svd::ScopedBlasThreads oneThread(1);
  double optimal = 0;
  Phases phases;

  Check(LAPACKE_dgeqrf_work(LAPACK_COL_MAJOR, m, n, a, m, tau.data(), &optimal, -1),
        "dgeqrf query");
  auto work = Work(optimal);
  Check(LAPACKE_dgeqrf_work(LAPACK_COL_MAJOR, m, n, a, m, tau.data(), work.data(),
                            static_cast<lapack_int>(work.size())),
        "dgeqrf");
  LAPACKE_dlacpy_work(LAPACK_COL_MAJOR, 'U', n, n, a, m, r.data(), n);
  LAPACKE_dlaset_work(LAPACK_COL_MAJOR, 'L', n - 1, n - 1, 0, 0, r.data() + 1, n);
  phases.Lap("dgeqrf (QR of X)");

  Check(LAPACKE_dorgqr_work(LAPACK_COL_MAJOR, m, n, n, a, m, tau.data(), &optimal, -1),
        "dorgqr query");
  work = Work(optimal);
  Check(LAPACKE_dorgqr_work(LAPACK_COL_MAJOR, m, n, n, a, m, tau.data(), work.data(),
                            static_cast<lapack_int>(work.size())),
        "dorgqr");
  phases.Lap("dorgqr (form Q, m x N)");

  Check(LAPACKE_dgebrd_work(LAPACK_COL_MAJOR, n, n, r.data(), n, s.data(), e.data(), tauq.data(),
                            taup.data(), &optimal, -1),
        "dgebrd query");
  work = Work(optimal);
  Check(LAPACKE_dgebrd_work(LAPACK_COL_MAJOR, n, n, r.data(), n, s.data(), e.data(), tauq.data(),
                            taup.data(), work.data(), static_cast<lapack_int>(work.size())),
        "dgebrd");
  LAPACKE_dlacpy_work(LAPACK_COL_MAJOR, 'U', n, n, r.data(), n, vt.data(), n);
  phases.Lap("dgebrd (bidiagonalise R)");

  Check(LAPACKE_dorgbr_work(LAPACK_COL_MAJOR, 'Q', n, n, n, r.data(), n, tauq.data(), &optimal, -1),
        "dorgbr query");
  work = Work(optimal);
  Check(LAPACKE_dorgbr_work(LAPACK_COL_MAJOR, 'Q', n, n, n, r.data(), n, tauq.data(), work.data(),
                            static_cast<lapack_int>(work.size())),
        "dorgbr Q");
  Check(
      LAPACKE_dorgbr_work(LAPACK_COL_MAJOR, 'P', n, n, n, vt.data(), n, taup.data(), &optimal, -1),
      "dorgbr query");
  work = Work(optimal);
  Check(LAPACKE_dorgbr_work(LAPACK_COL_MAJOR, 'P', n, n, n, vt.data(), n, taup.data(), work.data(),
                            static_cast<lapack_int>(work.size())),
        "dorgbr P");
  phases.Lap("dorgbr (form Q_B, P_B^T)");

  work.assign(4 * static_cast<std::size_t>(n), 0.0);
  Check(LAPACKE_dbdsqr_work(LAPACK_COL_MAJOR, 'U', n, n, n, 0, s.data(), e.data(), vt.data(), n,
                            r.data(), n, nullptr, 1, work.data()),
        "dbdsqr");
  phases.Lap("dbdsqr (QR iteration, dlasr)");

  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, n, 1.0, a, m, r.data(), n, 0.0,
              u.data(), m);
  phases.Lap("dgemm (U = Q U_B)");
  phases.Print();
  std::printf("sigma(0)\t%.17g\n", s[0]);
  return 0;
}

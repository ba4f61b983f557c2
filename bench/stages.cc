// stages: times every stage of a training run on one training file (the
// training library's stages, as the command runs them), one after the other
// with a steady clock, and a bare LAPACK dgesvd (JOBU = JOBVT = 'S') on the
// same matrix, for the ratios in bench/README.md. The features stage holds the
// factorisation; the dense copy it makes is timed once more on its own.
//
// Usage: stages TRAINING.csv OUTDIR
//
// The weight files go to OUTDIR instead of data/. Output: one line per stage, "stage<TAB>seconds",
// then summary lines (see PrintReport). Exit status 1 on a usage error or a failing stage.
#include "trainer/training/stages.h"

#include <lapacke.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "linalg/matrix/dense.h"
#include "linalg/matrix/sparse.h"
#include "linalg/svd/blas_threads.h"
#include "linalg/svd/svd.h"
#include "trainer/training/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stage {
  std::string name;
  double seconds;
};

class Timer {
 public:
  explicit Timer(std::vector<Stage>* stages) : stages_(stages) {}
  // Ends the running stage under `name` and starts the next.
  void Lap(std::string name) {
    const auto now = Clock::now();
    stages_->push_back({std::move(name), std::chrono::duration<double>(now - start_).count()});
    start_ = Clock::now();
  }
  void Restart() { start_ = Clock::now(); }

 private:
  std::vector<Stage>* stages_;
  Clock::time_point start_ = Clock::now();
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "stages: %s\n", what.c_str());
  std::exit(1);
}

long PeakRssKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// dgesvd with JOBU = JOBVT = 'S' on x, with the optimal workspace and
// OpenBLAS on the given number of threads; only the calls are timed.
double BareDgesvd(matrix::DenseMatrix x, int threads) {
  const lapack_int m = static_cast<lapack_int>(x.rows());
  const lapack_int n = static_cast<lapack_int>(x.cols());
  const lapack_int r = std::min(m, n);
  std::vector<double> s(static_cast<std::size_t>(r));
  std::vector<double> u(static_cast<std::size_t>(m) * static_cast<std::size_t>(r));
  std::vector<double> vt(static_cast<std::size_t>(r) * static_cast<std::size_t>(n));
  svd::ScopedBlasThreads pinned(threads);
  const auto start = Clock::now();
  double optimal = 0;
  lapack_int info = LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'S', 'S', m, n, x.data(), m, s.data(),
                                        u.data(), m, vt.data(), r, &optimal, -1);
  if (info != 0) Fail("dgesvd workspace query failed");
  std::vector<double> work(static_cast<std::size_t>(std::max(1.0, optimal)));
  info = LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'S', 'S', m, n, x.data(), m, s.data(), u.data(), m,
                             vt.data(), r, work.data(), static_cast<lapack_int>(optimal));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (info != 0) Fail("dgesvd failed");
  if (threads == 1) std::printf("dgesvd workspace\t%.1f MiB\n", optimal * 8 / 1048576.0);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: stages TRAINING.csv OUTDIR");
  const std::string input = argv[1];
  const std::string outDir = argv[2];
  training::Settings settings;
  settings.trainingFile = input;
  settings.weightFiles.classifier = outDir + "/clf.weights";
  settings.weightFiles.tfidf = outDir + "/tfidf.weights";
  std::vector<Stage> stages;
  Timer timer(&stages);

  auto docs = training::ReadTrainingDocuments(input);
  if (!docs) Fail(docs.error().text);
  timer.Lap("read training file");
  auto features = training::ComputeFeatures(std::move(docs->texts), input, settings.components,
                                            /*keepWeighted=*/true);
  if (!features) Fail(features.error().text);
  timer.Lap("features");
  auto clf =
      training::TrainClassifier(features->lsi, std::move(docs->labels), settings.classifier, {});
  if (!clf) Fail(clf.error().text);
  timer.Lap("training");
  if (auto saved =
          training::SaveWeights(*clf, features->weighting->IdfWeights(), settings.weightFiles);
      !saved) {
    Fail(saved.error().text);
  }
  timer.Lap("writing");
  const long peakKiB = PeakRssKiB();

  const matrix::SparseMatrix& weighted = features->weighted;
  const int64_t m = weighted.rows();
  const int64_t n = weighted.cols();
  const int64_t k = features->lsi.rows();
  // The dense copy the reducer makes, timed on its own.
  timer.Restart();
  {
    matrix::DenseMatrix dense = svd::DenseCopy(weighted);
    timer.Lap("dense copy (within features)");
  }
  const double denseCopy = stages.back().seconds;
  stages.pop_back();

  // The reference: a bare dgesvd on a fresh copy of the same matrix, on one
  // OpenBLAS thread (as LAPACK runs in the command), then on two, the
  // machine's cores (the command splits its QR factorisation over two).
  const double bare = BareDgesvd(svd::DenseCopy(weighted), 1);
  const double bare2 =
      std::thread::hardware_concurrency() >= 2 ? BareDgesvd(svd::DenseCopy(weighted), 2) : 0.0;

  double total = 0;
  for (const Stage& s : stages) total += s.seconds;
  std::printf("input\t%lld documents, %lld terms, %lld non-zeros\n", static_cast<long long>(n),
              static_cast<long long>(m), static_cast<long long>(weighted.nonZeros()));
  std::printf("dense matrix\t%.1f MiB\n",
              8.0 * static_cast<double>(m) * static_cast<double>(n) / 1048576.0);
  std::printf("peak rss of the stages\t%.1f MiB\n", static_cast<double>(peakKiB) / 1024.0);
  for (const Stage& s : stages) {
    std::printf("%s\t%.4f s\t%.2f %%\n", s.name.c_str(), s.seconds, 100.0 * s.seconds / total);
  }
  std::printf("dense copy (within features)\t%.4f s\n", denseCopy);
  std::printf("all stages\t%.4f s\n", total);
  std::printf("bare dgesvd\t%.4f s\n", bare);
  std::printf("all stages / bare dgesvd\t%.3f\n", total / bare);
  if (bare2 > 0) {
    std::printf("bare dgesvd, 2 threads\t%.4f s\n", bare2);
    std::printf("all stages / bare dgesvd, 2 threads\t%.3f\n", total / bare2);
  }
  for (const Stage& s : stages) {
    if (s.name != "training") continue;
    std::printf("training per pass and feature value\t%.2f ns\n",
                1e9 * s.seconds /
                    (static_cast<double>(settings.classifier.iterations) *
                     static_cast<double>(n * (k + 1))));
  }
  return 0;
}

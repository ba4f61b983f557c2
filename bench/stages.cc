// stages: times every stage of a training run on one training file, one after
// the other with a steady clock, and a bare LAPACK dgesvd (JOBU = JOBVT = 'S')
// on the same matrix, for the ratios in bench/README.md. The factorisation is
// whatever lsi::SvdReducer runs; its time is the reducer's less the time of a
// dense copy made on its own just before.
//
// Usage: stages TRAINING.csv OUTDIR
//
// The stages call the same library functions, in the same order and on the
// same data, as the command does; the weight files go to OUTDIR instead of
// data/. Output: one line per stage, "stage<TAB>seconds", then summary lines
// (see PrintReport). Exit status 1 on a usage error or a failing stage.
#include <lapacke.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classifier/result_classifier.h"
#include "classifier/weights_file.h"
#include "csv/csv.h"
#include "fileio/fileio.h"
#include "lsi/svd_reducer.h"
#include "lsi/term_counter.h"
#include "lsi/tfidf_weighting.h"
#include "lsi/word_tokeniser.h"
#include "matrix/dense.h"
#include "matrix/diagonal_writer.h"
#include "matrix/sparse.h"
#include "numtext/parse_float.h"
#include "pdfcmp/learn.h"
#include "pdfcmp/lsi_pipeline.h"
#include "svd/blas_threads.h"
#include "svd/svd.h"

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
  std::vector<Stage> stages;
  Timer timer(&stages);

  // Reading and parsing, as pdfcmp::ReadTextTrainingData does it.
  auto content = fileio::ReadWholeFile(input);
  if (!content) Fail(content.error());
  const double megabytes = static_cast<double>(content->size()) / 1e6;
  timer.Lap("read file");
  std::vector<std::size_t> lines;
  auto records = csv::Parse(std::move(*content), &lines);
  if (!records) Fail(records.error());
  if (records->size() >= 2) {
    records->erase(records->begin());
    lines.erase(lines.begin());
  }
  if (records->empty() || records->front().size() <= pdfcmp::kLabelField) Fail("too few fields");
  timer.Lap("parse csv");
  std::vector<std::string> texts;
  texts.reserve(records->size());
  for (auto& record : *records) texts.push_back(std::move(record[pdfcmp::kTextField]));
  timer.Lap("move texts");

  // Text features, step by step as lsi::LsiPipeline::FitTransform runs them.
  lsi::TermCounter counter(lsi::WordTokeniser::Build(pdfcmp::StopWordList));
  matrix::SparseMatrix counts = counter.FitTransform(texts);
  timer.Lap("tokenise+count");
  auto weighting = std::make_shared<lsi::TfidfWeighting>();
  matrix::SparseMatrix weighted = weighting->FitTransform(std::move(counts));
  timer.Lap("tfidf weighting");
  // The reducer takes its own dense copy: the copy is timed once on its own,
  // and the factorisation is the reducer's time less that copy.
  timer.Restart();
  {
    matrix::DenseMatrix dense = svd::DenseCopy(weighted);
    timer.Lap("dense copy");
  }
  timer.Restart();
  const auto reducerStart = Clock::now();
  lsi::SvdReducer reducer(pdfcmp::kLsiComponents);
  auto lsi = reducer.FitTransform(weighted);
  if (!lsi) Fail(lsi.error());
  const double reducerSeconds = std::chrono::duration<double>(Clock::now() - reducerStart).count();
  stages.push_back({"factorisation", reducerSeconds - stages.back().seconds});
  timer.Restart();
  const int64_t m = weighted.rows();
  const int64_t n = weighted.cols();
  const int64_t k = lsi->rows();
  // One feature row per document, as the run makes them.
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(n));
  for (int64_t d = 0; d < n; ++d) {
    const double* column = lsi->data() + d * k;
    rows[static_cast<std::size_t>(d)].assign(column, column + k);
  }
  timer.Lap("feature rows");

  // Training.
  std::vector<double> labels;
  labels.reserve(records->size());
  for (const auto& record : *records) {
    auto label = numtext::ParseFloat(record[pdfcmp::kLabelField]);
    if (!label) Fail(label.error());
    labels.push_back(*label);
  }
  auto clf = classifier::ResultClassifier::Create("Batch Gradient Ascent", 0.0001, 6, 800,
                                                  std::move(rows), std::move(labels), {});
  if (auto trained = clf.Train(); !trained) Fail(trained.error());
  timer.Lap("training");

  // Writing.
  if (auto saved = classifier::SaveClassifierWeights(clf, outDir + "/clf.weights"); !saved) {
    Fail(saved.error());
  }
  auto file = fileio::File::Create(outDir + "/tfidf.weights", 0770);
  if (!file) Fail(file.error());
  auto toFile = [&](std::string_view piece, std::size_t* n) { return file->Write(piece, n); };
  if (auto written = matrix::WriteDiagonal(weighting->IdfWeights(), toFile, nullptr); !written) {
    Fail(written.error());
  }
  if (auto closed = file->Close(); !closed) Fail(closed.error());
  timer.Lap("writing");
  const long peakKiB = PeakRssKiB();

  // The reference: a bare dgesvd on a fresh copy of the same matrix, on one
  // OpenBLAS thread (as LAPACK runs in the command), then on two, the
  // machine's cores (the command splits its QR factorisation over two).
  const double bare = BareDgesvd(svd::DenseCopy(weighted), 1);
  const double bare2 = std::thread::hardware_concurrency() >= 2 ? BareDgesvd(svd::DenseCopy(weighted), 2) : 0.0;

  double total = 0;
  double factorisation = 0;
  for (const Stage& s : stages) {
    total += s.seconds;
    if (s.name == "factorisation") factorisation = s.seconds;
  }
  std::printf("input\t%.2f MB, %lld documents, %lld terms, %lld non-zeros\n", megabytes,
              static_cast<long long>(n), static_cast<long long>(m),
              static_cast<long long>(weighted.nonZeros()));
  std::printf("dense matrix\t%.1f MiB\n", 8.0 * static_cast<double>(m) * static_cast<double>(n) / 1048576.0);
  std::printf("peak rss of the stages\t%.1f MiB\n", static_cast<double>(peakKiB) / 1024.0);
  for (const Stage& s : stages) {
    std::printf("%s\t%.4f s\t%.2f %%\n", s.name.c_str(), s.seconds, 100.0 * s.seconds / total);
  }
  std::printf("all stages\t%.4f s\n", total);
  std::printf("all but the factorisation\t%.4f s\t%.2f %%\n", total - factorisation,
              100.0 * (total - factorisation) / total);
  std::printf("bare dgesvd\t%.4f s\n", bare);
  std::printf("all stages / bare dgesvd\t%.3f\n", total / bare);
  if (bare2 > 0) {
    std::printf("bare dgesvd, 2 threads\t%.4f s\n", bare2);
    std::printf("all stages / bare dgesvd, 2 threads\t%.3f\n", total / bare2);
  }
  for (const Stage& s : stages) {
    if (s.name != "training") continue;
    std::printf("training per pass and feature value\t%.2f ns\n",
                1e9 * s.seconds / (800.0 * static_cast<double>(n * (k + 1))));
  }
  return 0;
}

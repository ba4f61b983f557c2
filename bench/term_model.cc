// Fits a term model on a training file's first 80 % (by a hash of the record
// number) and judges it on the other 20 %: fit time (features, the choice of
// λ, the final fit), the fit's peak memory against the sparse matrix, the
// held-out R² and ROC AUC (0/1 labels), and scoring speed on one core
// (passes over the held-out texts for at least a second).
//
//   bench_term_model FILE [--ngrams 0|1|2] [--min-df N] [--lambda L] [--components K]
//                    [--no-normalise] [--fraction F] [--workers W] [--folds K]
//                    [--grid LOW,HIGH,STEPS] [--products N] [--held-out FILE2]
//
// --held-out fits on all of FILE and judges on FILE2 instead (a split made
// beforehand, as bench/compare makes them).
//
//   bench_term_model FILE --score-model MODEL
//
// fits nothing: it loads the model file MODEL (as `train` writes it) and
// scores the texts of FILE for 2 s of CPU time, 5 times over, printing each
// round's MB of text per CPU second and the best (robust on a loaded
// machine).
// --fraction keeps that share of the training part (for scaling runs). Peak
// memory is the resident high-water mark over the fit (reset through
// /proc/self/clear_refs just before) less the resident size before it.
// --products N times N products XᵀX·v on the training part's matrix on one
// worker and prints the fastest and the median (robust on a loaded machine)
// before the fit.
#include "termmodel/model/term_model.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "evaluation/metrics.h"
#include "termmodel/model/model_file.h"
#include "termmodel/model/solver_layout.h"
#include "termmodel/ridge/products.h"
#include "trainer/training/stages.h"

namespace {

long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void TimeProducts(std::span<const std::string> texts, const termmodel::FitOptions& options,
                  int count) {
  auto features = termfeatures::FitFeatures(
      texts, {.ngrams = options.ngrams == 0 ? termmodel::kAutoNgrams : options.ngrams,
              .normalise = options.normalise,
              .pairMinDf = termmodel::PairMinDf(options)});
  if (!features) return;
  // The solver's matrix: the terms of one text merged into one column.
  const termmodel::SolverLayout layout(std::move(*features), /*reshape=*/true);
  const termfeatures::CsrMatrix& x = layout.matrix();
  std::printf("solver_matrix\t%lld rows, %lld columns, %lld entries\n",
              static_cast<long long>(x.rows), static_cast<long long>(x.cols),
              static_cast<long long>(x.nonZeros()));
  ridge::Workers workers(1);
  std::vector<double> v(static_cast<std::size_t>(x.cols));
  for (std::size_t j = 0; j < v.size(); ++j) v[j] = 1.0 / static_cast<double>(j % 7 + 1);
  std::vector<double> out(v.size());
  const ridge::Products products(x, workers);
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const double t0 = ThreadCpuSeconds();
    products.Gram(v, out);
    ms.push_back((ThreadCpuSeconds() - t0) * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("gram_ms\t%.2f fastest, %.2f median\n", ms.front(), ms[ms.size() / 2]);
  // The same products for 10 vectors at once (one-vs-rest classes), and
  // their time over the one vector's.
  const int k = 10;
  std::vector<double> vk(v.size() * k);
  for (std::size_t i = 0; i < vk.size(); ++i) vk[i] = 1.0 / static_cast<double>(i % 11 + 1);
  std::vector<double> outk(vk.size());
  std::vector<double> dots(k);
  std::unique_ptr<bool[]> active(new bool[k]);
  std::fill(active.get(), active.get() + k, true);
  std::vector<double> msk;
  for (int i = 0; i < count; ++i) {
    const double t0 = ThreadCpuSeconds();
    products.GramBlock(vk, k, std::span<const bool>(active.get(), k), outk, dots);
    msk.push_back((ThreadCpuSeconds() - t0) * 1e3);
  }
  std::sort(msk.begin(), msk.end());
  std::printf("gram_block_10_ms\t%.2f fastest, %.2f median (%.2f times one vector's)\n",
              msk.front(), msk[msk.size() / 2], msk.front() / ms.front());
}

bool Held(std::size_t r) {
  uint64_t h = r * 0x9E3779B97F4A7C15ull + 12345;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h % 5 == 0;
}

// Scores `texts` with `model` over and over for at least `seconds` of this
// thread's CPU time; returns MB of text a CPU second. The scores are added to
// `sink`.
double ScoringRate(termmodel::TermModel& model, std::span<const std::string> texts, double seconds,
                   double& sink) {
  const double start = ThreadCpuSeconds();
  double spent = 0;
  double bytes = 0;
  while (spent < seconds) {
    for (const std::string& text : texts) {
      sink += model.Score(text);
      bytes += static_cast<double>(text.size());
    }
    spent = ThreadCpuSeconds() - start;
  }
  return bytes / 1e6 / spent;
}

// The --score-model run.
int ScoreOnly(const char* textFile, const char* modelFile) {
  std::ifstream in(modelFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = termmodel::DecodeTermsModelFile(bytes);
  auto docs = training::ReadTrainingDocuments(textFile);
  if (!decoded || !docs) {
    std::fprintf(stderr, "cannot read %s or %s\n", modelFile, textFile);
    return 2;
  }
  termmodel::TermModel& model = decoded->model;
  // The scores' sum, the same to the bit when scoring is.
  double sum = 0;
  for (const std::string& text : docs->texts) sum += model.Score(text);
  double best = 0;
  double sink = 0;
  std::printf("score_MB_per_cpu_s\t");
  for (int round = 0; round < 5; ++round) {
    const double rate = ScoringRate(model, docs->texts, 2.0, sink);
    best = std::max(best, rate);
    std::printf("%.1f ", rate);
  }
  std::printf("(best %.1f)\nchecksum\t%.17g (all passes: %.6g)\n", best, sum, sink);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_term_model FILE [options]\n");
    return 2;
  }
  if (argc == 4 && std::strcmp(argv[2], "--score-model") == 0) return ScoreOnly(argv[1], argv[3]);
  termmodel::FitOptions options;
  double fraction = 1;
  int productRuns = 0;
  const char* heldOutFile = nullptr;
  for (int i = 2; i + 1 < argc || (i < argc && std::strcmp(argv[i], "--no-normalise") == 0); ++i) {
    const std::string a = argv[i];
    if (a == "--no-normalise") {
      options.normalise = false;
      continue;
    }
    const char* v = argv[++i];
    if (a == "--ngrams")
      options.ngrams = std::atoi(v);
    else if (a == "--min-df")
      options.pairMinDf = std::atol(v);
    else if (a == "--lambda")
      options.lambda = std::atof(v);
    else if (a == "--components")
      options.components = std::atol(v);
    else if (a == "--fraction")
      fraction = std::atof(v);
    else if (a == "--workers")
      options.workers = std::atoi(v);
    else if (a == "--products")
      productRuns = std::atoi(v);
    else if (a == "--held-out")
      heldOutFile = v;
    else if (a == "--folds")
      options.folds = std::atoi(v);
    else if (a == "--grid") {
      std::sscanf(v, "%lf,%lf,%d", &options.grid.low, &options.grid.high, &options.grid.steps);
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  auto docs = training::ReadTrainingDocuments(argv[1]);
  if (!docs || docs->labels.error) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<std::string> trainTexts, testTexts;
  std::vector<double> trainLabels, testLabels;
  std::size_t kept = 0, train = 0;
  if (heldOutFile) {
    auto heldOut = training::ReadTrainingDocuments(heldOutFile);
    if (!heldOut || heldOut->labels.error) {
      std::fprintf(stderr, "cannot read %s\n", heldOutFile);
      return 2;
    }
    testTexts = std::move(heldOut->texts);
    testLabels = heldOut->labels.values;
  }
  for (std::size_t r = 0; r < docs->texts.size(); ++r) {
    if (!heldOutFile && Held(r)) {
      testTexts.push_back(std::move(docs->texts[r]));
      testLabels.push_back(docs->labels.values[r]);
    } else if (static_cast<double>(kept + 1) <= fraction * static_cast<double>(++train)) {
      ++kept;
      trainTexts.push_back(std::move(docs->texts[r]));
      trainLabels.push_back(docs->labels.values[r]);
    }
  }
  docs->texts.clear();
  docs->texts.shrink_to_fit();

  if (productRuns > 0) TimeProducts(trainTexts, options, productRuns);

  const long before = StatusKiB("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  auto fitted = termmodel::FitTermModel(trainTexts, trainLabels, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpuStart;
  const long peak = StatusKiB("VmHWM:");
  if (!fitted) {
    std::fprintf(stderr, "fit failed: %s\n", fitted.error().message.c_str());
    return 1;
  }
  const termmodel::FitReport& r = fitted->report;

  std::vector<double> scores;
  for (const std::string& text : testTexts) scores.push_back(fitted->model.Score(text));
  // Passes over the held-out texts for at least a second of CPU time, so
  // that the figure is not one short burst.
  double sink = 0;
  const double scoreRate = ScoringRate(fitted->model, testTexts, 1.0, sink);

  std::printf("%s", termmodel::FormatReport(r).c_str());
  std::printf("train_documents\t%zu\nheld_out_documents\t%zu\n", trainTexts.size(),
              testTexts.size());
  std::printf("matrix_MiB\t%.1f\n", static_cast<double>(r.matrixBytes) / 1048576.0);
  std::printf("fit_seconds\t%.3f wall, %.3f cpu (features %.3f, lambda %.3f, final %.3f wall)\n",
              seconds, cpu, r.featureSeconds, r.lambdaSeconds, r.fitSeconds);
  std::printf("cv_steps");
  for (const auto& p : r.curve) std::printf(" %lld", static_cast<long long>(p.iterations));
  std::printf("\n");
  std::printf("fit_peak_MiB\t%.1f (%.2f x the matrix)\n",
              static_cast<double>(peak - before) / 1024.0,
              static_cast<double>(peak - before) * 1024.0 / static_cast<double>(r.matrixBytes));
  auto regression = evaluation::Regression(testLabels, scores);
  if (regression && regression->r2) std::printf("held_out_r2\t%.4f\n", *regression->r2);
  if (evaluation::AllBinary(testLabels)) {
    auto binary = evaluation::Binary(testLabels, scores);
    if (binary && binary->auc) std::printf("held_out_auc\t%.4f\n", *binary->auc);
  }
  std::printf("score_MB_per_cpu_s\t%.1f\n", scoreRate);
  return 0;
}

// stability: times the divergence estimate (stability::AssessTfidfMatrix) on
// training files, beside the counting and weighting it needs first, and
// prints its verdict, so that it can be set against the training run's time
// (bench_stages) and outcome on the same corpora.
//
// Usage: stability TRAINING.csv...
//
// Output, one line per file: the file, m x N, the seconds to read and parse,
// to count and weight, and for the estimate (best of three runs), then
// α·λ_max, the verdict and σ_1. Exit status 1 on a usage error or a failing
// step.
#include "trainer/stability/stability.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/words/word_tokeniser.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/lsi/tfidf_weighting.h"
#include "trainer/pdfcmp/learn.h"
#include "trainer/pdfcmp/lsi_pipeline.h"
#include "trainer/training/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "stability: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: stability TRAINING.csv...");
  const training::Settings settings;  // the trainer's own
  for (int f = 1; f < argc; ++f) {
    auto start = Clock::now();
    auto records = pdfcmp::ReadTextTrainingData(argv[f]);
    if (!records) Fail(records.error());
    std::vector<std::string> texts;
    for (auto& record : *records) texts.push_back(std::move(record.at(trainingfile::kTextField)));
    const double readSeconds = Since(start);

    start = Clock::now();
    lsi::TermCounter counter = pdfcmp::MakeTermCounter();
    const matrix::SparseMatrix x = lsi::TfidfWeighting().FitTransform(counter.FitTransform(texts));
    const double weightSeconds = Since(start);

    double best = 1e300;
    std::expected<stability::Assessment, std::string> assessed;
    for (int run = 0; run < 3; ++run) {
      start = Clock::now();
      assessed =
          stability::AssessTfidfMatrix(x, settings.components, settings.classifier.learningRate,
                                       settings.classifier.regularization);
      best = std::min(best, Since(start));
      if (!assessed) Fail(assessed.error());
    }
    auto triplets = stability::TopSingularTriplets(x, 1);
    std::printf(
        "%s\t%lld x %lld\tread %.3f s\tcount+weight %.3f s\testimate %.4f s\t"
        "alpha*lambda_max %.6g\t%s\tsigma_1 %.6g\n",
        argv[f], static_cast<long long>(x.rows()), static_cast<long long>(x.cols()), readSeconds,
        weightSeconds, best, assessed->stepTimesLargest, stability::VerdictName(assessed->verdict),
        triplets && !triplets->empty() ? (*triplets)[0].value : 0.0);
  }
  return 0;
}

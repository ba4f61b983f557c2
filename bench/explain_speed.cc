// explain_speed: explaining documents against scoring them, on one core. Fits a
// term model with train's defaults on TRAINING.csv, then takes the texts of
// TEXTS.csv over and over until they make MB megabytes of text (100 by
// default) and, in alternating rounds (3 of each), scores all of them
// (TermModel::Score) and explains all of them (termmodel::Explainer, the
// top 10 terms each way, as `explain` does). Prints each kind's best rate in
// MB of text a CPU second and explain's rate over score's; the command-level
// figure (with the CSV written) comes from bench/explain.
//
// Usage: bench_explain TRAINING.csv TEXTS.csv [MB]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "termmodel/model/explain.h"
#include "termmodel/model/term_model.h"
#include "trainer/training/stages.h"

namespace {

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bench_explain TRAINING.csv TEXTS.csv [MB]\n");
    return 2;
  }
  const double megabytes = argc == 4 ? std::atof(argv[3]) : 100.0;
  auto training = training::ReadTrainingDocuments(argv[1]);
  auto docs = training::ReadTrainingDocuments(argv[2]);
  if (!training || !docs || !(megabytes > 0)) {
    std::fprintf(stderr, "bench_explain: cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  auto fitted = termmodel::FitTermModel(training->texts, training->labels.values, {});
  if (!fitted) {
    std::fprintf(stderr, "bench_explain: %s\n", fitted.error().c_str());
    return 2;
  }
  termmodel::TermModel& model = fitted->model;

  std::vector<std::string_view> texts;
  double bytes = 0;
  while (bytes < megabytes * 1e6) {
    for (const std::string& t : docs->texts) {
      texts.push_back(t);
      bytes += static_cast<double>(t.size());
      if (bytes >= megabytes * 1e6) break;
    }
  }

  termmodel::Explainer explainer(model);
  termmodel::Explanation e;
  double scoreSum = 0;
  double explainSum = 0;
  double bestScore = 0;
  double bestExplain = 0;
  std::size_t shown = 0;
  for (int round = 0; round < 3; ++round) {
    double start = ThreadCpuSeconds();
    scoreSum = 0;
    for (const std::string_view t : texts) scoreSum += model.Score(t);
    bestScore = std::max(bestScore, bytes / 1e6 / (ThreadCpuSeconds() - start));

    start = ThreadCpuSeconds();
    explainSum = 0;
    shown = 0;
    for (const std::string_view t : texts) {
      explainer.Explain(t, termmodel::kDefaultTop, e);
      explainSum += e.score;
      shown += e.up.size() + e.down.size();
    }
    bestExplain = std::max(bestExplain, bytes / 1e6 / (ThreadCpuSeconds() - start));
  }
  std::printf("model\t%lld terms, fitted on %zu texts\n",
              static_cast<long long>(model.vocabulary().size()), training->texts.size());
  std::printf("texts\t%zu, %.1f MB (%zu of %s, cycled), %.1f terms shown a text\n", texts.size(),
              bytes / 1e6, docs->texts.size(), argv[2],
              static_cast<double>(shown) / static_cast<double>(texts.size()));
  std::printf("score_MB_per_cpu_s\t%.1f\n", bestScore);
  std::printf("explain_MB_per_cpu_s\t%.1f\n", bestExplain);
  std::printf("explain_over_score\t%.2f\n", bestExplain / bestScore);
  // The explanations' scores are the model's, to the bit.
  std::printf("same_scores\t%s\n", explainSum == scoreSum ? "yes" : "NO");
  return explainSum == scoreSum ? 0 : 1;
}

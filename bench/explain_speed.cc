// explain_speed: explaining documents against scoring them, on one core. Fits a
// term model with train's defaults on TRAINING.csv, then takes the texts of
// TEXTS.csv over and over until they make MB megabytes of text (100 by
// default) and, in alternating rounds (3 of each), scores all of them
// (TermModel::Score) and explains all of them (termmodel::Explainer, the
// top 10 terms each way, as `explain` does). Prints each kind's best rate in
// MB of text a CPU second and explain's rate over score's; the command-level
// figure (with the CSV written) comes from bench/explain.
//
// With CLASSES (2 or more), the same for a model of that many classes fitted
// on the same texts (document d in class d mod CLASSES: the weights, not the
// labels' sense, set the cost): scoring is every class's score and the
// predicted class (as score --model gives it), explaining the predicted
// class's explanation.
//
// Usage: bench_explain TRAINING.csv TEXTS.csv [MB [CLASSES]]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/class_metrics.h"
#include "termmodel/model/class_fit.h"
#include "termmodel/model/explain.h"
#include "termmodel/model/term_model.h"
#include "trainer/training/stages.h"

namespace {

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Scores all of `texts` with `score` and explains them with `explain` (which
// gives the explanation's score), in alternating rounds, and prints the
// rates under `name`; false when the explanations' scores are not the
// scores.
template <class Score, class Explain>
bool Measure(const char* name, const std::vector<std::string_view>& texts, double bytes,
             Score score, Explain explain) {
  double scoreSum = 0;
  double explainSum = 0;
  double bestScore = 0;
  double bestExplain = 0;
  for (int round = 0; round < 3; ++round) {
    double start = ThreadCpuSeconds();
    scoreSum = 0;
    for (const std::string_view t : texts) scoreSum += score(t);
    bestScore = std::max(bestScore, bytes / 1e6 / (ThreadCpuSeconds() - start));

    start = ThreadCpuSeconds();
    explainSum = 0;
    for (const std::string_view t : texts) explainSum += explain(t);
    bestExplain = std::max(bestExplain, bytes / 1e6 / (ThreadCpuSeconds() - start));
  }
  std::printf("%s_score_MB_per_cpu_s\t%.1f\n", name, bestScore);
  std::printf("%s_explain_MB_per_cpu_s\t%.1f\n", name, bestExplain);
  std::printf("%s_explain_over_score\t%.2f\n", name, bestExplain / bestScore);
  // The explanations' scores are the model's, to the bit.
  std::printf("%s_same_scores\t%s\n", name, explainSum == scoreSum ? "yes" : "NO");
  return explainSum == scoreSum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: bench_explain TRAINING.csv TEXTS.csv [MB [CLASSES]]\n");
    return 2;
  }
  const double megabytes = argc >= 4 ? std::atof(argv[3]) : 100.0;
  const int classCount = argc == 5 ? std::atoi(argv[4]) : 0;
  auto training = training::ReadTrainingDocuments(argv[1]);
  auto docs = training::ReadTrainingDocuments(argv[2]);
  if (!training || !docs || !(megabytes > 0) || classCount == 1 || classCount < 0) {
    std::fprintf(stderr, "bench_explain: cannot read %s or %s, or a bad MB or CLASSES\n", argv[1],
                 argv[2]);
    return 2;
  }
  auto fitted = termmodel::FitTermModel(training->texts, training->labels.values, {});
  if (!fitted) {
    std::fprintf(stderr, "bench_explain: %s\n", fitted.error().message.c_str());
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
  std::printf("model\t%lld terms, fitted on %zu texts\n",
              static_cast<long long>(model.vocabulary().size()), training->texts.size());
  std::printf("texts\t%zu, %.1f MB (%zu of %s, cycled)\n", texts.size(), bytes / 1e6,
              docs->texts.size(), argv[2]);

  termmodel::Explainer explainer(model);
  termmodel::Explanation e;
  bool same = Measure(
      "one_score", texts, bytes, [&](std::string_view t) { return model.Score(t); },
      [&](std::string_view t) {
        explainer.Explain(t, termmodel::kDefaultTop, e);
        return e.score;
      });
  if (classCount == 0) return same ? 0 : 1;

  std::vector<double> labels(training->texts.size());
  for (std::size_t d = 0; d < labels.size(); ++d) labels[d] = static_cast<double>(d % classCount);
  termmodel::FitOptions options;
  options.classes = termmodel::ClassMode::kClasses;
  auto classes = termmodel::ChooseClasses(labels, options);
  if (!classes || !*classes) {
    std::fprintf(stderr, "bench_explain: the classes: %s\n",
                 classes ? "none" : classes.error().c_str());
    return 2;
  }
  auto classFit = termmodel::FitClassModel(training->texts, **classes, options);
  if (!classFit) {
    std::fprintf(stderr, "bench_explain: %s\n", classFit.error().message.c_str());
    return 2;
  }
  termmodel::ClassModel& classModel = classFit->model;
  std::printf("class_model\t%d classes\n", classModel.classCount());
  std::vector<double> scores(classModel.classes().size());
  termmodel::Explainer classExplainer(classModel);
  same &= Measure(
      "classes", texts, bytes,
      [&](std::string_view t) {
        classModel.Score(t, scores);
        return scores[evaluation::PredictedClasses(scores, classModel.classCount())[0]];
      },
      [&](std::string_view t) {
        classExplainer.Explain(t, termmodel::kDefaultTop, e);
        return e.score;
      });
  return same ? 0 : 1;
}

// score: the throughput of folding documents into a trained model and scoring
// them, on one core, after the model is built. Builds the model from a
// training file with the training stages (θ all ones), then folds every text
// of that file in, again and again for at least two seconds, and prints the
// document text handled per second beside the time the build took.
//
// Usage: bench_score TRAINING.csv
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "trainer/scoring/folding_model.h"
#include "trainer/training/settings.h"
#include "trainer/training/stages.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_score TRAINING.csv\n");
    return 1;
  }
  auto docs = training::ReadTrainingDocuments(argv[1]);
  if (!docs) {
    std::fprintf(stderr, "bench_score: %s\n", docs.error().text.c_str());
    return 1;
  }
  const std::vector<std::string> texts = docs->texts;
  double bytes = 0;
  for (const auto& t : texts) bytes += static_cast<double>(t.size());

  const auto buildStart = Clock::now();
  auto features =
      training::ComputeFeatures(std::move(docs->texts), argv[1], training::Settings().components,
                                /*keepWeighted=*/true);
  if (!features) {
    std::fprintf(stderr, "bench_score: %s\n", features.error().text.c_str());
    return 1;
  }
  auto model = scoring::FoldingModel::FromTraining(
      *features, std::vector<double>(static_cast<std::size_t>(features->lsi.rows() + 1), 1.0));
  if (!model) return 1;
  const double build = std::chrono::duration<double>(Clock::now() - buildStart).count();

  double sink = 0;
  double done = 0;
  const auto start = Clock::now();
  double seconds = 0;
  while (seconds < 2) {
    for (const auto& t : texts) sink += model->Score(model->Fold(t));
    done += bytes;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  std::printf("documents\t%zu, %.2f MB of text, %lld terms\n", texts.size(), bytes / 1e6,
              static_cast<long long>(model->vocabularySize()));
  std::printf("build (features and basis)\t%.3f s\n", build);
  std::printf("scoring\t%.1f MB/s\n", done / 1e6 / seconds);
  std::printf("checksum\t%g\n", sink);
  return 0;
}

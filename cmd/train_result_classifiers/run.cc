#include "train_result_classifiers/run.h"

#include <utility>

#include "base/fileio/fileio.h"
#include "trainer/training/settings.h"
#include "trainer/training/stages.h"

namespace {

// Ends the run on a fatal stage error: "panic: <text>", exit status 2.
template <typename T>
T OrStop(training::StageResult<T> result) {
  if (!result) fileio::FatalStop(result.error().text);
  return std::move(*result);
}

}  // namespace

void TrainResultClassifiersGo() {
  const training::Settings settings;

  // Stage 1: the training data. Kept name: `df` (with its `texts`), as the
  // run's steps are read side by side with the stages under these names.
  training::TrainingDocuments df = OrStop(training::ReadTrainingDocuments(settings.trainingFile));

  // Stages 2 and 3: the LSI features, then training with the report on
  // standard output. A failed factorisation is the one error that ends the
  // run normally.
  auto trained = training::TrainMethod(
      std::move(df.texts), std::move(df.labels), settings.trainingFile, settings.components,
      settings.classifier, [](std::string_view text) { fileio::WriteStdout(text); });
  if (!trained && trained.error().kind == training::StageError::Kind::kFactorisation) {
    fileio::WriteStdout("Failed to process documents because " + trained.error().text);
    return;
  }
  const training::TrainedMethod run = OrStop(std::move(trained));

  // Stage 4: the weight files.
  if (auto saved = training::SaveWeights(run.classifier, run.features.weighting->IdfWeights(),
                                         settings.weightFiles);
      !saved) {
    fileio::FatalStop(saved.error().text);
  }
  fileio::WriteStdout("Model saved.\n");
}

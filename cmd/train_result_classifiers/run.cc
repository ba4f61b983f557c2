#include "train_result_classifiers/run.h"

#include <utility>

#include "fileio/fileio.h"
#include "training/settings.h"
#include "training/stages.h"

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

  // Stage 1: the training data.
  training::TrainingDocuments df = OrStop(training::ReadTrainingDocuments(settings.trainingFile));

  // Stage 2: the LSI features. A failed factorisation is the one error that
  // ends the run normally.
  auto features = training::ComputeFeatures(std::move(df.texts), settings.trainingFile);
  if (!features && features.error().kind == training::StageError::Kind::kFactorisation) {
    fileio::WriteStdout("Failed to process documents because " + features.error().text);
    return;
  }
  training::Features lsi = OrStop(std::move(features));

  // Stage 3: training, with the report on standard output.
  classifier::ResultClassifier clf =
      OrStop(training::TrainClassifier(lsi.lsi, std::move(df.labels), settings,
                                       [](std::string_view text) { fileio::WriteStdout(text); }));

  // Stage 4: the weight files.
  if (auto saved = training::SaveWeights(clf, lsi.weighting->IdfWeights(), settings); !saved) {
    fileio::FatalStop(saved.error().text);
  }
  fileio::WriteStdout("Model saved.\n");
}

// model_source: where `score` and `evaluate` get the model: from a model file
// (--model FILE) of either kind (both/models: written by `export` or by
// `train`), which loads in milliseconds, or else the trainer's model rebuilt
// from the training file and checked against the two weight files in data/
// (scoring/rebuild). An exported model and its rebuild give the same scores,
// bit for bit. `export` writes the model file.
#ifndef TRC_CMD_RESULT_CLASSIFIER_MODEL_SOURCE_H_
#define TRC_CMD_RESULT_CLASSIFIER_MODEL_SOURCE_H_

#include <expected>
#include <memory>
#include <string>

#include "both/models/model.h"
#include "trainer/scoring/rebuild.h"
#include "trainer/training/settings.h"

namespace result_classifier {

struct LoadedModel {
  std::unique_ptr<models::Model> model;
  scoring::LabelSummary trainingLabels;
  std::string description;  // "the model in data/clf.weights", "the model in m.trcmodel"
};

// The model in `modelFile`, or, when it is empty, the model rebuilt from the
// settings' files.
std::expected<LoadedModel, std::string> LoadModel(const training::Settings& settings,
                                                  const std::string& modelFile);

// Writes the model rebuilt from the settings' files to `file`. Returns the
// exit status; messages go to standard error.
int Export(const training::Settings& settings, const std::string& file);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_MODEL_SOURCE_H_

// model_source: where `score` and `evaluate` get the trained model: from a
// model file written by `export` (--model FILE), which loads in milliseconds,
// or else rebuilt from the training file and checked against the two weight
// files in data/ (scoring/rebuild). Both give the same scores, bit for bit.
// `export` writes the model file.
#ifndef TRC_CMD_RESULT_CLASSIFIER_MODEL_SOURCE_H_
#define TRC_CMD_RESULT_CLASSIFIER_MODEL_SOURCE_H_

#include <expected>
#include <string>

#include "scoring/folding_model.h"
#include "scoring/rebuild.h"
#include "training/settings.h"

namespace result_classifier {

struct LoadedModel {
  scoring::FoldingModel model;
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

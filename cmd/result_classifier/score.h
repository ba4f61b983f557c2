// score: the companion command's `score` subcommand. Loads the trained model
// (model_source), folds every document of a file into it and writes
// one CSV record per input record, in input order: the record's line, its
// field 0 and its score, in the shortest form that reads back as the same
// 64-bit float; with --probability a fourth column, the probability of label
// 1 (models::Model::Probability), for a model that has one (otherwise the
// command refuses before it reads a document).
#ifndef TRC_CMD_RESULT_CLASSIFIER_SCORE_H_
#define TRC_CMD_RESULT_CLASSIFIER_SCORE_H_

#include <CLI/CLI.hpp>
#include <string>

#include "base/trainingfile/layout.h"
#include "result_classifier/subcommand.h"
#include "trainer/training/settings.h"

namespace result_classifier {

// Scores `file` with the model of `modelFile` (model_source: empty means the
// model rebuilt from data/), its texts in `layout`'s text field. Returns the
// exit status; messages go to standard error.
int Score(const training::Settings& settings, const std::string& file, const std::string& modelFile,
          bool probability = false, const trainingfile::Layout& layout = {});

// Adds `score FILE [--model MODEL] [--probability]` to `app`.
Subcommand AddScoreCommand(CLI::App& app);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_SCORE_H_

// export: the companion command's `export` subcommand, which writes the
// trainer's model, rebuilt from data/ and checked against its weight files,
// to one model file (model_source's Export).
#ifndef TRC_CMD_RESULT_CLASSIFIER_EXPORT_H_
#define TRC_CMD_RESULT_CLASSIFIER_EXPORT_H_

#include <CLI/CLI.hpp>

#include "result_classifier/subcommand.h"

namespace result_classifier {

// Adds `export FILE` to `app`.
Subcommand AddExportCommand(CLI::App& app);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_EXPORT_H_

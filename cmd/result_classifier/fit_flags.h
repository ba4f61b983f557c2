// fit_flags: the exact fitter's options on the command line, defined once for
// `train` and `evaluate --method train|both`. The values are taken as text and
// checked by termmodel::ParseFitOptions, so both subcommands give a value the
// same meaning and refuse it with the same sentence.
#ifndef TRC_CMD_RESULT_CLASSIFIER_FIT_FLAGS_H_
#define TRC_CMD_RESULT_CLASSIFIER_FIT_FLAGS_H_

#include <CLI/CLI.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "termmodel/model/fit_options.h"

namespace result_classifier {

// Adds --normalise/--no-normalise, --ngrams, --components, --lambda, --loss and
// --class-weight to
// `command` (a subcommand or an option group), parsing into `texts`, which
// must outlive the parse.
void AddFitFlags(CLI::App* command, termmodel::FitOptionTexts& texts);

// The options, or "<subcommand>: " and the rule a value breaks.
std::expected<termmodel::FitOptions, std::string> FitOptionsOf(
    std::string_view subcommand, const termmodel::FitOptionTexts& texts);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_FIT_FLAGS_H_

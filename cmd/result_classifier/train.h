// train: the companion command's `train` subcommand. Fits the result
// classifier on term features (termmodel: ridge least squares on every
// document's TF-IDF vector, with word pairs, λ chosen by cross-validation;
// solved exactly, so it cannot diverge) to the training file, read with the
// trainer's reader (its fields the trainer's, or --text-field/--label-field,
// each document weighed by --weight-field and --class-weight when given),
// and writes it as a model file of kind "terms" that
// `score --model` and `evaluate --model` read.
//
// Standard output: the fit's report as "name<TAB>value" lines
// (termmodel::FormatReport), the time taken, "model<TAB>FILE" and the
// model's strongest terms each way (termmodel::FormatStrongestTerms). Standard
// error: the fitter's notes (labels all equal, fewer components than asked)
// and, on a terminal, a progress line for any step longer than a second.
// Bad options (λ not above 0 or not finite, K below 1, ngrams other than 1, 2
// or auto), the trainer's reader's errors, a label that is not a number and
// a FILE that cannot be written: one line on standard error, exit status 2,
// and FILE left as it was (the model is written beside it and renamed). So
// does a fit that would need more memory than there is (termmodel/
// fit_memory: judged by the file's size before it is read, and by the
// solver's shape once the features are made), and one whose allocation
// fails anyway ("result_classifier: out of memory").
#ifndef TRC_CMD_RESULT_CLASSIFIER_TRAIN_H_
#define TRC_CMD_RESULT_CLASSIFIER_TRAIN_H_

#include <CLI/CLI.hpp>
#include <string>

#include "result_classifier/layout_flags.h"
#include "result_classifier/subcommand.h"
#include "termmodel/model/fit_options.h"
#include "trainer/training/settings.h"

namespace result_classifier {

struct TrainOptions {
  std::string file;  // the model file to write
  std::string data;  // the training file; empty: the settings' one
  termmodel::FitOptionTexts fit;
  LayoutTexts layout;  // the training file's fields
};

// Runs `train`. Returns the exit status.
int Train(const training::Settings& settings, const TrainOptions& options);

// Adds `train FILE` and its options to `app`.
Subcommand AddTrainCommand(CLI::App& app);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_TRAIN_H_

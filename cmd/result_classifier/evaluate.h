// evaluate: the companion command's `evaluate` subcommand.
//
// With a FILE of labelled documents it scores them with the trained model (as
// `score` does) and compares the scores with their labels. Without one it
// estimates how well the trainer's method generalises on the training file
// itself: the documents are split deterministically (a held-out fraction, or
// k folds for cross-validation, shuffled by a seeded generator), the training
// stages run in memory on the training part with the trainer's own settings,
// and the held-out part is folded in; nothing in data/ is written. The work
// is methodeval's; this prints its outcome.
//
// --method chooses what is fitted on the training part: the trainer's method
// (trainer, the default), the exact fitter of `result_classifier train`
// (train, with its options), or both on the same split, side by side: the
// status and largest_weight lines then hold a value per method and the table
// reads "measure<TAB>trainer<TAB>train<TAB>baseline", NA for a method without
// figures. When the labels are classes by train's rule (--classes, or a few
// whole numbers), --method train cross-validates the class fit and reports
// the class figures (evaluate_classes); --method both is then refused, since
// the trainer's method fits one real value.
//
// The report, on standard output, is tab-separated "name<TAB>value" lines and
// a table "measure<TAB>model<TAB>baseline": RMSE, MAE and R² against the
// baseline that predicts the training labels' mean; with labels that are all
// 0 or 1 also accuracy, precision, recall and F1 at the threshold, ROC AUC
// and the confusion matrix, against the majority class of the training
// labels. An undefined figure reads NA.
//
// Evaluating a model on a FILE refuses, as score does, a model whose training
// diverged (scoring/settled). Evaluating the method, a training part whose
// run diverges or ends with huge weights is reported as such (status diverged
// or huge-weights) instead of figures, with the number of records that were
// to be evaluated; and the report says whether training on the whole file
// settles (the verdict of `check`), with a note on standard error when it may
// not, since the figures then do not describe a model trained on the whole
// file. The SVG picture, when asked for, is written in any case: without
// figures it says why; with 0/1 labels and a model with probabilities it
// also shows their reliability diagram.
#ifndef TRC_CMD_RESULT_CLASSIFIER_EVALUATE_H_
#define TRC_CMD_RESULT_CLASSIFIER_EVALUATE_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "result_classifier/layout_flags.h"
#include "result_classifier/subcommand.h"
#include "termmodel/model/fit_options.h"
#include "trainer/training/settings.h"

namespace result_classifier {

struct EvaluateOptions {
  std::string file;        // empty: evaluate the method on the training file
  std::string model;       // with file: the model file to use (empty: rebuild)
  double holdout = 0.2;    // the held-out fraction of a single split
  int folds = 0;           // ≥ 2: k-fold cross-validation instead
  uint64_t seed = 1;       // the shuffle's seed
  double threshold = 0.5;  // a score ≥ threshold predicts 1
  std::string svg;         // when set, the picture is written there
  LayoutTexts layout;      // the fields of FILE, or of the training file
  // Without file: the methods fitted on the training part.
  enum class Method { kTrainer, kTrain, kBoth };
  Method method = Method::kTrainer;
  termmodel::FitOptionTexts fit;  // the exact fitter's options
};

// Returns the exit status; messages go to standard error.
int Evaluate(const training::Settings& settings, const EvaluateOptions& options);

// Adds `evaluate [FILE]` and its options to `app`; its run refuses options
// that do not go together before it evaluates.
Subcommand AddEvaluateCommand(CLI::App& app);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_EVALUATE_H_

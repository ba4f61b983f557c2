// methodeval: how well the result classifier scores labelled documents, as a
// value that a command prints.
//
// EvaluateMethod judges a method of fitting on the training file itself: the
// documents are split deterministically (a held-out fraction, or k folds for
// cross-validation, shuffled by a seeded generator), the method is fitted in
// memory on the training part and the held-out part is scored; nothing is
// written. The methods are the trainer's (training::TrainMethod with the
// trainer's settings, the held-out documents folded in) and the exact fitter
// (termmodel::FitTermModel, the held-out documents scored by
// TermModel::Score); asked for both, they are fitted on the same split, so
// their scores belong to the same documents. EvaluateFile judges a model
// already trained, through its scoring function, on a file of labelled
// documents.
//
// The outcome holds the truth, each method's scores and the baselines'
// predictions for every evaluated document, in one order: the baselines are
// the training labels' mean and their majority class (evaluation/metrics).
//
// When the exact fitter takes the labels as classes (termmodel::ChooseClasses
// on the whole file, train's rule: --classes, or by default a few whole
// numbers), each part is fitted one-vs-rest (termmodel::FitClassModel on the
// part's own classes), the method's scores are the predicted class values,
// the outcome's classes are the whole file's, and its majority baseline is
// the most frequent class of each part's training labels. The trainer's
// method fits one real value, so with classes it is not evaluated beside
// them (--method both is refused, saying so).
// A trainer's run that does not settle is a status, not an error: its part
// diverges (kDiverged: no more parts are trained) or ends with weights far
// beyond its labels' scale (kHugeWeights: the rest is still trained, for the
// largest weight), or its factorisation fails; the note says why. Errors are
// what a command stops on: the training file cannot be read or has a bad
// label, a split leaves nothing to train on or to test, a part has no word to
// count.
#ifndef TRC_METHODEVAL_METHODEVAL_H_
#define TRC_METHODEVAL_METHODEVAL_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/trainingfile/document_reader.h"
#include "termmodel/model/term_model.h"
#include "trainer/scoring/rebuild.h"
#include "trainer/stability/stability.h"
#include "trainer/training/settings.h"

namespace methodeval {

enum class Status {
  kOk,
  kHugeWeights,          // a part's model has huge weights: training did not settle
  kDiverged,             // a part's training diverged
  kFactorisationFailed,  // a part's factorisation did not converge
  kFitFailed,            // the exact fitter refused a part
};

// "ok", "huge-weights", "diverged", "factorisation-failed", "fit-failed".
std::string_view StatusName(Status status);

// What one method gave on the evaluated documents.
struct MethodResult {
  std::string name;  // "trainer", "train", or "model" for a trained model
  Status status = Status::kOk;
  double largestWeight = 0;    // the largest |θ| of its models
  std::string note;            // why there are no figures
  std::vector<double> scores;  // one per evaluated document when the status is kOk
  // P(label 1) of each, when every model fitted has probabilities (else
  // fewer than the scores: none to judge).
  std::vector<double> probabilities;
  // The exact fitter on classes: a row per evaluated document of P(class)
  // (termmodel::ClassProbabilities), a column per one of the outcome's
  // classes; 0 for a class its part's training documents lack.
  std::vector<double> classProbabilities;
};

struct Outcome {
  std::size_t records = 0;  // the documents evaluated (held out), with figures or not
  std::string description;  // what was evaluated on what
  std::vector<double> truth;
  std::vector<double> meanBaseline;      // the training labels' mean
  std::vector<double> majorityBaseline;  // the training labels' majority class
  std::vector<MethodResult> methods;     // in the order asked for
  // Evaluating the trainer's method: whether its passes settle on the whole
  // training file (stability).
  std::optional<stability::Verdict> wholeFile;
  // The exact fitter on classes: the class values of the whole file,
  // ascending (the scores are among them); empty when the labels are values.
  std::vector<double> classes;
  // Beside them, a row per evaluated document of its part's training
  // classes' shares (the baseline of the class probabilities).
  std::vector<double> classShares;
};

// How the training file is split.
struct Split {
  double holdout = 0.2;  // the held-out fraction of a single split, in (0, 1)
  int folds = 0;         // >= 2: k-fold cross-validation instead
  uint64_t seed = 1;     // the shuffle's seed
};

// What the trainer's method needs of its settings.
struct TrainerMethod {
  int components = 0;
  training::ClassifierSettings classifier;
};

struct MethodOptions {
  std::string trainingFile;
  Split split;
  std::optional<TrainerMethod> trainer;        // evaluated when set (as "trainer")
  std::optional<termmodel::FitOptions> train;  // evaluated when set (as "train"), after it
  // How the face spells the fit's options: a loss the labels do not allow
  // is an error, in these words.
  termmodel::FitOptionNames trainNames = termmodel::kLibraryNames;
  // Receives the notes and warnings about the training file
  // (trainingfile::ReadSniffedLabelledTexts); may be empty.
  trainingfile::Notice notice;
  // The training file's fields (the trainer's by default). With a weight
  // field the exact fitter weighs its training documents by it (the trainer's
  // method cannot: it is then not to be asked for).
  trainingfile::Layout layout;
};

// A permutation of 0 … n − 1 that depends on the seed alone (Fisher–Yates
// over the standard 64-bit Mersenne Twister, whose output the standard fixes).
std::vector<std::size_t> Shuffled(std::size_t n, uint64_t seed);

// The asked methods fitted and judged on a split of the training file. The
// description reads "held out 80 of 400 records (20 %) from <file>, seed 1"
// or "4-fold cross-validation on <file>, seed 1".
std::expected<Outcome, std::string> EvaluateMethod(const MethodOptions& options);

// A trained model as EvaluateFile uses it.
struct TrainedModel {
  std::string description;  // "the model in data/clf.weights"
  std::function<double(std::string_view text)> score;
  scoring::LabelSummary trainingLabels;  // for the baselines
  double largestWeight = 0;
  // P(label 1) of a score, where the model has probabilities (may be empty).
  std::function<std::optional<double>(double score)> probability;
};

// Every labelled document `input` holds, scored by `model` (one method,
// "model"). The description reads "<model's description> on <input>". Fails
// on the input's errors, on a label that does not parse and on an input with
// no record.
std::expected<Outcome, std::string> EvaluateFile(trainingfile::DocumentReader& input,
                                                 const TrainedModel& model);

}  // namespace methodeval

#endif  // TRC_METHODEVAL_METHODEVAL_H_

#include "result_classifier/app.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "base/fileio/fileio.h"
#include "result_classifier/check.h"
#include "result_classifier/evaluate.h"
#include "result_classifier/fit_flags.h"
#include "result_classifier/model_source.h"
#include "result_classifier/output.h"
#include "result_classifier/score.h"
#include "result_classifier/train.h"
#include "trainer/training/settings.h"

#ifndef TRC_VERSION
#define TRC_VERSION "0.0.0"
#endif

namespace result_classifier {
namespace {

// The number `text` reads as (as the option parser reads it), when all of it
// is a number.
std::optional<double> WholeNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// A seed: a decimal whole number that fits in 64 unsigned bits; "-1" and
// 2^64 are refused rather than wrapped.
const CLI::Validator kSeed(
    [](std::string& text) -> std::string {
      uint64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size()) return "";
      return "must be a whole number from 0 to 18446744073709551615, not " + text;
    },
    "0 to 18446744073709551615", "SEED");

// A finite number: NaN and the infinities are refused.
const CLI::Validator kFinite(
    [](std::string& text) -> std::string {
      const auto value = WholeNumber(text);
      return value && !std::isfinite(*value) ? "a finite number is needed, not " + text : "";
    },
    "", "FINITE");

// A fraction strictly between 0 and 1.
const CLI::Validator kOpenUnitInterval(
    [](std::string& text) -> std::string {
      const auto value = WholeNumber(text);
      return value && *value > 0 && *value < 1 ? ""
                                               : "must lie strictly between 0 and 1, not " + text;
    },
    "strictly between 0 and 1", "FRACTION");

}  // namespace

int Main(int argc, char** argv) {
  CLI::App app{
      "Uses and judges the result classifier that train_result_classifiers trains: scores "
      "documents with the trained model, evaluates it or the method, exports it to one portable "
      "file, fits a model with the exact fitter (train), and checks a training file before a long "
      "run. Works in a directory whose data/ holds pair_output_1.csv and, for score, export and "
      "evaluate FILE, the weight files clf.weights and tfidf.weights.",
      "result_classifier"};
  app.set_version_flag("--version", std::string("result_classifier ") + TRC_VERSION);
  std::string directory;
  app.add_option("-C", directory, "Work in DIR instead of the current directory")
      ->option_text("DIR");
  app.require_subcommand(0, 1);

  std::string scoreFile;
  CLI::App* score =
      app.add_subcommand("score",
                         "Score the documents of FILE (CSV with a header record, text in field 3) "
                         "with the trained model. "
                         "Prints CSV: line,<field 0>,score, one record per input record.");
  score->add_option("FILE", scoreFile, "Documents to score; - reads standard input")->required();
  std::string scoreModel;
  score
      ->add_option(
          "--model", scoreModel,
          "Use the model file written by export instead of rebuilding the model from data/")
      ->option_text("MODEL");
  bool scoreProbability = false;
  score->add_flag("--probability", scoreProbability,
                  "Add a column probability: P(label 1), for a model of 0/1 labels fitted by "
                  "train (the logistic loss's sigmoid, or least squares' Platt sigmoid)");
  std::string exportFile;
  CLI::App* exportCommand = app.add_subcommand("export",
                                               "Write the trained model (vocabulary, IDF weights, "
                                               "LSI basis, parameters) to one portable file, "
                                               "rebuilt from data/ and checked against its weight "
                                               "files; score --model and evaluate --model use it.");
  exportCommand->add_option("FILE", exportFile, "The model file to write")->required();

  EvaluateOptions evaluateOptions;
  CLI::App* evaluate =
      app.add_subcommand("evaluate",
                         "Judge the trained model on a labelled FILE (CSV with a header record, "
                         "text in field 3, label in "
                         "field 4), or, without FILE, judge the trainer's method on the training "
                         "file by a held-out split or "
                         "k-fold cross-validation (nothing in data/ is written). Prints "
                         "tab-separated figures beside a baseline "
                         "(the training labels' mean; for 0/1 labels also the majority class).");
  evaluate->add_option("FILE", evaluateOptions.file, "Labelled documents; - reads standard input");
  evaluate
      ->add_option("--model", evaluateOptions.model,
                   "With FILE: use the model file written by export")
      ->option_text("MODEL");
  evaluate
      ->add_option("--holdout", evaluateOptions.holdout, "Fraction of the training file held out")
      ->capture_default_str()
      ->check(kOpenUnitInterval);
  evaluate
      ->add_option("--folds", evaluateOptions.folds,
                   "k-fold cross-validation with K folds instead (K >= 2)")
      ->option_text("K")
      ->check(CLI::Range(2, 1000000));
  evaluate
      ->add_option("--seed", evaluateOptions.seed, "Seed of the shuffle that splits the documents")
      ->capture_default_str()
      ->check(kSeed);
  evaluate
      ->add_option("--threshold", evaluateOptions.threshold,
                   "A score >= threshold predicts 1 (0/1 labels)")
      ->capture_default_str()
      ->check(kFinite);
  evaluate
      ->add_option(
          "--svg", evaluateOptions.svg,
          "Also write a picture (ROC curve or predicted against true values, and the score "
          "distribution per label) as an SVG file")
      ->option_text("FILE");
  using Method = EvaluateOptions::Method;
  evaluate
      ->add_option("--method", evaluateOptions.method,
                   "Without FILE: fit the trainer's method (trainer, the default), the exact "
                   "fitter of train (train), or both on the same split, side by side")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, Method>{
              {"trainer", Method::kTrainer}, {"train", Method::kTrain}, {"both", Method::kBoth}},
          CLI::ignore_case))
      ->option_text("trainer|train|both");
  AddFitFlags(
      evaluate->add_option_group("train", "The exact fitter's options (--method train or both)"),
      evaluateOptions.fit);
  TrainOptions trainOptions;
  CLI::App* train = AddTrainCommand(app, trainOptions);
  CLI::App* check = app.add_subcommand(
      "check",
      "Look at data/pair_output_1.csv before a long training run: records, fields, labels, texts, "
      "vocabulary, matrix size against memory, estimated training time, whether training will "
      "settle, "
      "and the likely cause of input that parses badly. Tab-separated name/value lines. Exit "
      "status: 0 when the trainer will train on the file and settle; 1 when training will "
      "diverge, is too close to tell, or will not fit in memory; 2 when the trainer cannot read "
      "the file (bad CSV, too few fields, bad labels, no record, no word to count).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    Output output;
    output << out.str();
    output.Flush();
    if (!err.str().empty()) {
      std::string text = err.str();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      Complain(text);
    }
    return output.Finish(status == 0 ? kExitOk : kExitBadInput);
  }
  if (!directory.empty() && chdir(directory.c_str()) != 0) {
    Complain(fileio::OpError("chdir", directory, errno));
    return kExitBadInput;
  }
  const training::Settings settings;
  if (score->parsed()) return Score(settings, scoreFile, scoreModel, scoreProbability);
  if (exportCommand->parsed()) return Export(settings, exportFile);
  if (evaluate->parsed()) {
    if (!evaluateOptions.file.empty() &&
        (evaluate->count("--holdout") || evaluate->count("--folds") || evaluate->count("--seed"))) {
      Complain(
          "evaluate: --holdout, --folds and --seed split the training file; they do not go with "
          "FILE");
      return kExitBadInput;
    }
    const bool fitterOptions = evaluate->count("--normalise") ||
                               evaluate->count("--no-normalise") || evaluate->count("--ngrams") ||
                               evaluate->count("--components") || evaluate->count("--lambda");
    if (!evaluateOptions.file.empty() && (evaluate->count("--method") || fitterOptions)) {
      Complain(
          "evaluate: --method, --normalise, --ngrams, --components and --lambda choose and set "
          "what is fitted on the training file; they do not go with FILE");
      return kExitBadInput;
    }
    if (fitterOptions && evaluateOptions.method == EvaluateOptions::Method::kTrainer) {
      Complain(
          "evaluate: --normalise, --ngrams, --components and --lambda set the exact fitter; they "
          "need --method train or both");
      return kExitBadInput;
    }
    if (evaluateOptions.file.empty() && !evaluateOptions.model.empty()) {
      Complain("evaluate: --model needs a labelled FILE to evaluate on");
      return kExitBadInput;
    }
    if (evaluate->count("--holdout") && evaluate->count("--folds")) {
      Complain("evaluate: --holdout and --folds exclude each other");
      return kExitBadInput;
    }
    return Evaluate(settings, evaluateOptions);
  }
  if (check->parsed()) return Check(settings);
  if (train->parsed()) return Train(settings, trainOptions);
  Complain("a subcommand is required: check, score, evaluate, export or train (see --help)");
  return kExitBadInput;
}

}  // namespace result_classifier

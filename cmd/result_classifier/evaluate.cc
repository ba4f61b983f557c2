/*
 * Judges either a trained model on a labelled FILE or a training method on a split of the training
 * file, and prints the figures. AddEvaluateCommand declares the options and returns a callback
 * that refuses clashing ones before it runs Evaluate. Both routes give a methodeval outcome, which
 * goes to Report or, for labels taken as classes, to EvaluateClasses. What a model of classes adds
 * travels beside the outcome in a ModelClasses, whose empty values mean that no such model was
 * loaded. A finished report is flushed first, then come the notes, then the optional picture.
 */
#include "result_classifier/evaluate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fileio/fileio.h"
#include "base/numtext/format_float.h"
#include "base/trainingfile/document_reader.h"
#include "both/methodeval/methodeval.h"
#include "both/models/classes_model.h"
#include "evaluation/class_metrics.h"
#include "evaluation/metrics.h"
#include "evaluation/probabilities.h"
#include "evaluation/svg_class_report.h"
#include "evaluation/svg_report.h"
#include "result_classifier/evaluate_classes.h"
#include "result_classifier/fit_flags.h"
#include "result_classifier/model_source.h"
#include "result_classifier/output.h"
#include "trainer/scoring/settled.h"

namespace result_classifier {
namespace {

using methodeval::Outcome;
using methodeval::Status;

// The number `text` reads as (as the option parser reads it), when all of it
// is a number.
std::optional<double> WholeNumber(const std::string& text) {
  // Without this test an empty text would pass as 0: strtod reads nothing, and its end pointer
  // then equals the end of the text.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Trailing characters refuse the text, so "0.5x" is no number. The words "nan" and "inf" do
  // count as numbers here, and "1e999" overflows to infinity; the validators below deal with those
  // values.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// A seed: a decimal whole number that fits in 64 unsigned bits; "-1" and
// 2^64 are refused rather than wrapped.
const CLI::Validator kSeed(
    [](std::string& text) -> std::string {
      uint64_t value = 0;
      // For an unsigned type from_chars takes no sign and skips no blanks, and it reports a value
      // that does not fit as an error. The test of `end` then refuses "12x", of which it would
      // read only the 12. An empty message is how a validator accepts.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size()) return "";
      return "must be a whole number from 0 to 18446744073709551615, not " + text;
    },
    "0 to 18446744073709551615", "SEED");

// A finite number: NaN and the infinities are refused.
const CLI::Validator kFinite(
    [](std::string& text) -> std::string {
      const auto value = WholeNumber(text);
      // Text that is not a number passes here, which leaves it to the option's own conversion to
      // refuse it; this check speaks up only for a value that was read and is not finite.
      return value && !std::isfinite(*value) ? "a finite number is needed, not " + text : "";
    },
    "", "FINITE");

// A fraction strictly between 0 and 1.
const CLI::Validator kOpenUnitInterval(
    [](std::string& text) -> std::string {
      const auto value = WholeNumber(text);
      // NaN fails both comparisons and is refused with the rest. Unlike kFinite, this check also
      // refuses text that is not a number.
      return value && *value > 0 && *value < 1 ? ""
                                               : "must lie strictly between 0 and 1, not " + text;
    },
    "strictly between 0 and 1", "FRACTION");

// The options given that do not go together, as the message that says so,
// or nothing.
std::optional<std::string> MisusedOptions(const CLI::App& evaluate,
                                          const EvaluateOptions& options) {
  // count() tells whether an option was given on the command line, so the defaults held in
  // `options` do not trip these tests. The tests run in order and the first clash found is the one
  // reported.
  if (!options.file.empty() &&
      (evaluate.count("--holdout") || evaluate.count("--folds") || evaluate.count("--seed"))) {
    return std::string(
        "evaluate: --holdout, --folds and --seed split the training file; they do not go with "
        "FILE");
  }
  // These names must match the flags that AddFitFlags and AddEvaluateCommand declare, since
  // count() throws for a name that CLI11 does not know. A new fitter flag belongs in this list and
  // in the two messages below.
  const bool fitterOptions = evaluate.count("--normalise") || evaluate.count("--no-normalise") ||
                             evaluate.count("--ngrams") || evaluate.count("--components") ||
                             evaluate.count("--lambda") || evaluate.count("--loss") ||
                             evaluate.count("--classes") || evaluate.count("--no-classes");
  if (!options.file.empty() && (evaluate.count("--method") || fitterOptions)) {
    return std::string(
        "evaluate: --method, --normalise, --ngrams, --components, --lambda, --loss and "
        "--classes/--no-classes choose and set what is fitted on the training file; they do not "
        "go with FILE");
  }
  // The trainer is the default method, so a fitter option given without --method is refused here
  // as well.
  if (fitterOptions && options.method == EvaluateOptions::Method::kTrainer) {
    return std::string(
        "evaluate: --normalise, --ngrams, --components, --lambda, --loss and "
        "--classes/--no-classes set the exact fitter; they need --method train or both");
  }
  // Stricter than the test above: --method both is refused too, because the trainer would not use
  // the weights.
  if (evaluate.count("--class-weight") &&
      (options.method != EvaluateOptions::Method::kTrain || !options.file.empty())) {
    return std::string(
        "evaluate: --class-weight weighs the documents the exact fitter trains on: use it with "
        "--method train and no FILE");
  }
  if (options.file.empty() && !options.model.empty()) {
    return std::string("evaluate: --model needs a labelled FILE to evaluate on");
  }
  if (evaluate.count("--holdout") && evaluate.count("--folds")) {
    return std::string("evaluate: --holdout and --folds exclude each other");
  }
  return std::nullopt;
}

// A figure that could not be computed prints as NA, so that its row keeps its columns.
std::string Figure(const std::optional<double>& v) {
  return v ? numtext::FormatShortest(*v) : "NA";
}

// The trained model (from data/ or --model) on the labelled FILE; for a
// model of classes, its class values and training counts in `classes`
// (its scores are then the predicted classes).
struct ModelClasses {
  // In the order of the model's class scores, since a predicted index is looked up here; empty for
  // a model that has no classes.
  std::vector<double> values;
  std::vector<int64_t> counts;
  // A row of P(class) per document scored (models::ClassProbabilities).
  std::vector<double> probabilities;
};
std::expected<Outcome, std::string> EvaluateFile(const training::Settings& settings,
                                                 const EvaluateOptions& options,
                                                 ModelClasses& classes) {
  auto layout = LayoutOf("evaluate", options.layout);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // FILE is opened before the model is loaded, so a bad path is reported without the cost of
  // loading.
  auto input =
      trainingfile::DocumentReader::Open(options.file, /*needLabel=*/true, Complain, {}, *layout);
  if (!input) return std::unexpected(std::move(input.error()));
  auto loaded = LoadModel(settings, options.model);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  models::Model& model = *loaded->model;
  // Copied out because the model goes away when this function returns, while the caller still
  // needs the classes for its report.
  classes.values.assign(model.classes().begin(), model.classes().end());
  classes.counts.assign(model.classCounts().begin(), model.classCounts().end());
  // LoadModel refused a model whose training diverged.
  // A model of classes: its score is the predicted class of the class
  // scores (as Score gives it), whose probabilities are kept beside it.
  std::vector<double> row(classes.values.size());
  // Must run once per document and in order, since each call on a model of classes appends a row
  // to `classes.probabilities`, which is later matched to the documents by position. With class
  // values 1, 3 and 5 and predicted index 1, it returns 3 and appends three probabilities; after
  // 10 documents there are 30.
  const auto score = [&](std::string_view text) {
    if (row.empty()) return model.Score(text);
    model.ScoreClasses(std::span(&text, 1), row);
    const int predicted = evaluation::PredictedClasses(row, static_cast<int>(row.size()))[0];
    // Overwrites the class scores in place, which is why the prediction is taken first.
    models::ClassModelOf(model)->Probabilities(row, row);
    classes.probabilities.insert(classes.probabilities.end(), row.begin(), row.end());
    return classes.values[static_cast<std::size_t>(predicted)];
  };
  // The callbacks hold references to `model`, `row` and `classes`, so `trained` must not outlive
  // this call.
  const methodeval::TrainedModel trained{
      loaded->description, score, loaded->trainingLabels,
      scoring::LargestWeight(model.parameters()),
      [&model](double score) { return model.Probability(score); }};
  // The qualified name matters: a plain EvaluateFile would look first at this function and its own
  // parameters.
  return methodeval::EvaluateFile(*input, trained);
}

// What the held-out figures of a part of `file` say about a model trained on
// the whole of it, when that training may not settle; `figures`: whether
// there are any.
std::string WholeFileNote(stability::Verdict verdict, const std::string& file, bool figures) {
  // An empty note is the caller's sign that there is nothing to warn about.
  if (verdict == stability::Verdict::kWillSettle) return "";
  const bool diverges = verdict == stability::Verdict::kWillDiverge;
  // The sentence is built in two parts. With figures and a diverging verdict it begins "the
  // held-out figures do not describe the saved model: training on the whole of F will diverge";
  // without figures and with an open verdict it is just "training on the whole of F is too close
  // to tell whether it settles". The pointer to the README ends both.
  std::string note = figures ? std::string("the held-out figures ") +
                                   (diverges ? "do not" : "may not") +
                                   " describe the saved model: training on the whole of " + file
                             : "training on the whole of " + file;
  note += diverges ? " will diverge, so a model trained on it diverges (score, export and "
                     "evaluate FILE refuse it)"
                   : " is too close to tell whether it settles";
  return note + "; see \"When training diverges\" in the README, or run `result_classifier check`";
}

// The report: "name<TAB>value" lines with a value per method where methods
// differ, then the table of figures, a column per method with figures (NA for
// one without) and the baseline's. A single method's column is "model".
void Report(const Outcome& outcome, double threshold, Output& out) {
  const std::vector<methodeval::MethodResult>& methods = outcome.methods;
  const auto row = [&](std::string_view name, const std::vector<std::string>& values) {
    out << name;
    for (const std::string& v : values) out << "\t" << v;
    out << "\n";
  };
  // One value per method, then the baseline's when given.
  const auto perMethod = [&](std::string_view name, auto value,
                             std::optional<std::string> baseline = std::nullopt) {
    std::vector<std::string> values;
    for (const auto& m : methods) values.push_back(value(m));
    if (baseline) values.push_back(*baseline);
    row(name, values);
  };
  out << "records\t" << std::to_string(outcome.records) << "\n";
  out << "method\t" << outcome.description << "\n";
  // These opening rows are printed even when no method has figures, so the status of a failed
  // method still reaches the reader.
  perMethod("status", [](const auto& m) { return std::string(methodeval::StatusName(m.status)); });
  perMethod("largest_weight",
            [](const auto& m) { return numtext::FormatShortest(m.largestWeight); });
  if (outcome.wholeFile)
    out << "whole_file_training\t" << stability::VerdictName(*outcome.wholeFile) << "\n";
  const auto hasFigures = [](const auto& m) { return m.status == Status::kOk; };
  // With no method to compare, the baseline alone would say nothing, so the table is left out.
  if (std::none_of(methods.begin(), methods.end(), hasFigures)) return;

  // The header of the table: its column order, methods first and the baseline last, is the one
  // that figureRow keeps below.
  perMethod(
      "measure", [&](const auto& m) { return methods.size() == 1 ? "model" : m.name; }, "baseline");
  // A row of figures: each method's (NA without figures), then the baseline's.
  const auto figureRow = [&](std::string_view name, const auto& figures, const auto& baseline,
                             auto figure) {
    std::vector<std::string> values;
    for (const auto& f : figures) values.push_back(f ? figure(*f) : "NA");
    values.push_back(figure(baseline));
    row(name, values);
  };
  std::vector<std::optional<evaluation::RegressionFigures>> regression;
  for (const auto& m : methods) {
    if (hasFigures(m)) {
      regression.emplace_back(*evaluation::Regression(outcome.truth, m.scores));
    } else {
      // The empty entry holds the method's place; skipping it would shift later figures under the
      // wrong method.
      regression.emplace_back();
    }
  }
  // The baseline changes with the kind of figure: the mean label for errors here, the majority
  // class for the 0/1 decisions below, and the mean again for the probabilities.
  const auto base = *evaluation::Regression(outcome.truth, outcome.meanBaseline);
  figureRow("rmse", regression, base, [](const auto& f) { return Figure(f.rmse); });
  figureRow("mae", regression, base, [](const auto& f) { return Figure(f.mae); });
  figureRow("r2", regression, base, [](const auto& f) { return Figure(f.r2); });
  // One label other than 0 or 1 ends the report here, since a threshold and a confusion matrix
  // have no meaning for such labels.
  if (!evaluation::AllBinary(outcome.truth)) return;

  std::vector<std::optional<evaluation::BinaryFigures>> binary;
  for (const auto& m : methods) {
    if (hasFigures(m)) {
      binary.emplace_back(*evaluation::Binary(outcome.truth, m.scores, threshold));
    } else {
      binary.emplace_back();
    }
  }
  const auto bb = *evaluation::Binary(outcome.truth, outcome.majorityBaseline, threshold);
  const auto binaryRow = [&](std::string_view name, auto figure) {
    figureRow(name, binary, bb, figure);
  };
  // The threshold is the same in each column that has figures, and it is printed so that the
  // counts below can be read without the command line.
  binaryRow("threshold", [&](const auto&) { return numtext::FormatShortest(threshold); });
  binaryRow("accuracy", [](const auto& b) { return Figure(b.accuracy); });
  binaryRow("precision", [](const auto& b) { return Figure(b.precision); });
  binaryRow("recall", [](const auto& b) { return Figure(b.recall); });
  binaryRow("f1", [](const auto& b) { return Figure(b.f1); });
  binaryRow("roc_auc", [](const auto& b) { return Figure(b.auc); });
  // The four counts are whole numbers and skip Figure; NA appears in them only for a method
  // without figures.
  binaryRow("true_positives",
            [](const auto& b) { return std::to_string(b.confusion.truePositives); });
  binaryRow("false_positives",
            [](const auto& b) { return std::to_string(b.confusion.falsePositives); });
  binaryRow("true_negatives",
            [](const auto& b) { return std::to_string(b.confusion.trueNegatives); });
  binaryRow("false_negatives",
            [](const auto& b) { return std::to_string(b.confusion.falseNegatives); });
  // The probabilities' figures, for the methods whose models have them (NA
  // for the others), against the training labels' share of ones.
  const auto hasProbabilities = [&](const auto& m) {
    // There must be one probability for each score; a method whose model gives none fails this
    // test and is shown as NA.
    return hasFigures(m) && m.probabilities.size() == m.scores.size();
  };
  if (std::none_of(methods.begin(), methods.end(), hasProbabilities)) return;
  std::vector<std::optional<evaluation::ProbabilityFigures>> probability;
  for (const auto& m : methods) {
    if (hasProbabilities(m)) {
      probability.emplace_back(evaluation::Probabilities(outcome.truth, m.probabilities));
    } else {
      probability.emplace_back();
    }
  }
  // The mean of 0/1 labels is itself a probability: three ones in four training labels make 0.75,
  // which the baseline then states for a document whatever its text.
  const auto pb = evaluation::Probabilities(outcome.truth, outcome.meanBaseline);
  figureRow("log_loss", probability, pb, [](const auto& f) { return Figure(f.logLoss); });
  figureRow("brier", probability, pb, [](const auto& f) { return Figure(f.brier); });
}

// The report and picture of a model of classes on FILE (`classes` its
// classes), or of the method fitted on classes (`classes` empty).
int EvaluateClasses(const Outcome& outcome, const ModelClasses& classes,
                    const EvaluateOptions& options) {
  // The same test on `classes.values` picks the source of the classes, probabilities and shares
  // below. The choices must agree, or figures of one set of classes would be paired with
  // probabilities of another.
  auto figures = classes.values.empty() ? ClassFiguresOf(outcome)
                                        : ClassFiguresOf(outcome, classes.values, classes.counts);
  // Output is created only after this check, so a failure leaves no half-written report.
  if (!figures) {
    Complain(figures.error());
    return kExitBadInput;
  }
  Output out;
  // The spans borrow from `outcome` and `classes`, which the caller keeps alive until this
  // function returns.
  const std::span<const double> classValues =
      classes.values.empty() ? std::span(outcome.classes) : std::span(classes.values);
  // The first method is the one read, as --method both is not offered for classes.
  const std::span<const double> classProbabilities =
      classes.values.empty() ? std::span(outcome.methods.front().classProbabilities)
                             : std::span(classes.probabilities);
  // The baseline's class shares come with the outcome when a method was fitted, and are worked out
  // from the stored training counts when a model was loaded.
  const auto probabilities =
      classes.values.empty()
          ? ClassProbabilityFiguresOf(outcome, outcome.classes,
                                      outcome.methods.front().classProbabilities,
                                      outcome.classShares)
          : ClassProbabilityFiguresOf(outcome, classes.values, classes.probabilities,
                                      TrainingShares(classes.counts, outcome.truth.size()));
  ReportClasses(outcome, *figures, out, probabilities);
  // Flushed before the note, so that the report comes first where both streams go to the same
  // terminal.
  out.Flush();
  if (figures->unknown > 0) {
    Complain("note: " + std::to_string(figures->unknown) +
             " documents have a label that is not a class of the model: they count as wrong");
  }
  if (!options.svg.empty()) {
    const std::string svg = evaluation::SvgClassReport(
        *figures, "result_classifier: " + outcome.description, {},
        PredictedClassReliability(outcome, classValues, classProbabilities));
    if (auto written = fileio::WriteFileAtomically(options.svg, svg, 0666); !written)
      return out.Fail(written.error());
  }
  return out.Finish(kExitOk);
}

}  // namespace

// Runs one evaluation and returns the exit code. Bad options and unusable input end with a message
// and kExitBadInput before a report is begun; a failure to draw or write the picture comes after
// the report and goes through Output's Fail.
int Evaluate(const training::Settings& settings, const EvaluateOptions& options) {
  // The fraction matters only when the training file is split and no folds are asked for, as 2 or
  // more folds replace the held-out part. Written as a negated range, the test refuses NaN too,
  // which fails both comparisons.
  if (options.file.empty() && options.folds < 2 && !(options.holdout > 0 && options.holdout < 1)) {
    Complain("--holdout must lie strictly between 0 and 1");
    return kExitBadInput;
  }
  // Resolved here for the weight check and the method's options; EvaluateFile resolves the same
  // options again for its own reader.
  auto layout = LayoutOf("evaluate", options.layout);
  if (!layout) {
    Complain(layout.error());
    return kExitBadInput;
  }
  using Method = EvaluateOptions::Method;
  methodeval::MethodOptions methodOptions{
      .trainingFile = settings.trainingFile,
      .split = methodeval::Split{options.holdout, options.folds, options.seed},
      .trainer = std::nullopt,
      .train = std::nullopt,
      .notice = Complain,
      .layout = *layout};
  // Testing for "not the other one" makes --method both set `trainer` here and `train` further
  // down, while a single method leaves the other empty.
  if (options.method != Method::kTrain)
    methodOptions.trainer = methodeval::TrainerMethod{settings.components, settings.classifier};
  // The layout flags are shared with other fields, so a weight field is caught here, on the
  // resolved layout, and not in MisusedOptions.
  if (layout->weight && (options.method != Method::kTrain || !options.file.empty())) {
    Complain(
        "evaluate: --weight-field weighs the documents the exact fitter trains on: use it with "
        "--method train and no FILE");
    return kExitBadInput;
  }
  if (options.method != Method::kTrainer) {
    auto fit = FitOptionsOf("evaluate", options.fit);
    if (!fit) {
      Complain(fit.error());
      return kExitBadInput;
    }
    methodOptions.train = std::move(*fit);
    methodOptions.trainNames = termmodel::kCommandLineNames;
  }
  // Filled only on the FILE route and only by a model of classes; it stays empty otherwise, which
  // the two tests below rely on.
  ModelClasses classes;
  auto outcome = options.file.empty() ? methodeval::EvaluateMethod(methodOptions)
                                      : EvaluateFile(settings, options, classes);
  if (!outcome) {
    Complain(outcome.error());
    return kExitBadInput;
  }
  if (!classes.values.empty()) return EvaluateClasses(*outcome, classes, options);
  // The method on classes, with figures (without, the status says why, as below).
  if (!outcome->classes.empty() && outcome->methods.front().status == Status::kOk)
    return EvaluateClasses(*outcome, classes, options);
  Output out;
  Report(*outcome, options.threshold, out);
  out.Flush();
  const std::vector<methodeval::MethodResult>& methods = outcome->methods;
  for (const auto& m : methods) {
    // A lone method's note needs no name in front; with two, the name tells whose note it is.
    if (!m.note.empty()) Complain(methods.size() == 1 ? m.note : m.name + ": " + m.note);
  }
  // The whole-file verdict is the trainer's, the first method's.
  const std::string wholeFileNote = outcome->wholeFile
                                        ? WholeFileNote(*outcome->wholeFile, settings.trainingFile,
                                                        methods.front().status == Status::kOk)
                                        : "";
  // The picture shows every method with figures, or the first's status.
  std::vector<evaluation::ScoreSeries> pictured;
  std::string names;
  for (const auto& m : methods) {
    if (m.status != Status::kOk) continue;
    // The same test as in Report: without a probability for each score, an empty span tells the
    // picture that there are none. The spans point into `outcome`, which lives until the end of
    // this function.
    const bool probabilities = m.probabilities.size() == m.scores.size();
    pictured.push_back(
        {m.name, m.scores, probabilities ? std::span(m.probabilities) : std::span<const double>()});
    // Joins the names with a comma only from the second on, so two methods read "a, b".
    names += (names.empty() ? "" : ", ") + m.name;
  }
  if (!wholeFileNote.empty()) Complain(wholeFileNote);
  if (!options.svg.empty()) {
    const methodeval::MethodResult& first = methods.front();
    evaluation::SvgReportOptions svgOptions;
    // The title names methods only when more than one was asked for: those with figures, or the
    // first when none has any. If one of two failed, the other's name stands alone in the
    // brackets.
    svgOptions.title =
        "result_classifier: " + outcome->description +
        (methods.size() == 1 ? "" : " (" + (pictured.empty() ? first.name : names) + ")");
    svgOptions.threshold = options.threshold;
    svgOptions.warning = wholeFileNote;
    // Without figures, the picture says why.
    auto svg = !pictured.empty()
                   ? evaluation::SvgReport(outcome->truth, pictured, svgOptions)
                   : evaluation::SvgNotice(
                         svgOptions.title,
                         {"status: " + std::string(methodeval::StatusName(first.status)) + " (" +
                              std::to_string(outcome->records) + " records, no figures)",
                          first.note, wholeFileNote});
    // The report has already been flushed, so a picture that cannot be drawn does not take the
    // figures back; it only changes how the command ends.
    if (!svg) return out.Fail(svg.error());
    if (auto written = fileio::WriteFileAtomically(options.svg, *svg, 0666); !written)
      return out.Fail(written.error());
  }
  return out.Finish(kExitOk);
}

Subcommand AddEvaluateCommand(CLI::App& app) {
  // CLI11 writes parsed values through references into this object after this function has
  // returned. The callback's copy of the pointer keeps it alive until then; a local object would
  // dangle.
  auto options = std::make_shared<EvaluateOptions>();
  CLI::App* evaluate =
      app.add_subcommand("evaluate",
                         "Judge the trained model on a labelled FILE (CSV with a header record, "
                         "text in field 3, label in "
                         "field 4), or, without FILE, judge the trainer's method on the training "
                         "file by a held-out split or "
                         "k-fold cross-validation (nothing in data/ is written). Prints "
                         "tab-separated figures beside a baseline "
                         "(the training labels' mean; for 0/1 labels also the majority class).");
  evaluate->add_option("FILE", options->file, "Labelled documents; - reads standard input");
  evaluate->add_option("--model", options->model, "With FILE: use the model file written by export")
      ->option_text("MODEL");
  // capture_default_str records the value held at this moment for the help text, so the default
  // must already be in `options`.
  evaluate->add_option("--holdout", options->holdout, "Fraction of the training file held out")
      ->capture_default_str()
      ->check(kOpenUnitInterval);
  // The check applies to a value given by the user, not to the default. In Evaluate a count below
  // 2 stands for a held-out split.
  evaluate
      ->add_option("--folds", options->folds,
                   "k-fold cross-validation with K folds instead (K >= 2)")
      ->option_text("K")
      ->check(CLI::Range(2, 1000000));
  evaluate->add_option("--seed", options->seed, "Seed of the shuffle that splits the documents")
      ->capture_default_str()
      ->check(kSeed);
  evaluate
      ->add_option("--threshold", options->threshold,
                   "A score >= threshold predicts 1 (0/1 labels)")
      ->capture_default_str()
      ->check(kFinite);
  evaluate
      ->add_option(
          "--svg", options->svg,
          "Also write a picture (ROC curve or predicted against true values, and the score "
          "distribution per label; the probabilities' reliability diagram where the model has "
          "them; for classes, the confusion matrix) as an SVG file")
      ->option_text("FILE");
  using Method = EvaluateOptions::Method;
  // The transformer swaps the name for its enum value before it is stored. Case is ignored, so
  // "Train" works, and a name outside the map is refused.
  evaluate
      ->add_option("--method", options->method,
                   "Without FILE: fit the trainer's method (trainer, the default), the exact "
                   "fitter of train (train: classes when train would take the labels as "
                   "classes), or both on the same split, side by side (not for classes)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, Method>{
              {"trainer", Method::kTrainer}, {"train", Method::kTrain}, {"both", Method::kBoth}},
          CLI::ignore_case))
      ->option_text("trainer|train|both");
  // The group gives these flags their own heading in the help. They are still found by count() on
  // `evaluate`, as CLI11 searches option groups too, and MisusedOptions depends on that.
  AddFitFlags(
      evaluate->add_option_group("train", "The exact fitter's options (--method train or both)"),
      options->fit);
  AddLayoutFlags(evaluate, options->layout, LayoutFields::kTextLabelAndWeight);
  // `options` is captured as a shared pointer, but `evaluate` is a plain pointer to a subcommand
  // that `app` owns, so `app` must outlive the callback. The clash test comes first, so no file is
  // opened for options that do not go together.
  return {evaluate, [options, evaluate](const training::Settings& settings) {
            if (auto misused = MisusedOptions(*evaluate, *options)) {
              Complain(*misused);
              return kExitBadInput;
            }
            return Evaluate(settings, *options);
          }};
}

}  // namespace result_classifier

#include "result_classifier/evaluate.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "evaluation/metrics.h"
#include "evaluation/svg_report.h"
#include "fileio/fileio.h"
#include "lsi/term_counter.h"
#include "lsi/tfidf_weighting.h"
#include "lsi/word_tokeniser.h"
#include "numtext/format_float.h"
#include "numtext/parse_float.h"
#include "numtext/quote.h"
#include "pdfcmp/lsi_pipeline.h"
#include "result_classifier/documents.h"
#include "result_classifier/model_source.h"
#include "result_classifier/output.h"
#include "scoring/folding_model.h"
#include "scoring/rebuild.h"
#include "scoring/settled.h"
#include "stability/stability.h"
#include "training/stages.h"
#include "trainingfile/layout.h"

namespace result_classifier {
namespace {

// What was evaluated: the truth and the model's scores of every evaluated
// document, the baseline's predictions for them, and how it went.
struct Outcome {
  std::size_t records = 0;  // the documents evaluated (held out), with figures or not
  std::string method;
  std::vector<double> truth;
  std::vector<double> scores;
  std::vector<double> meanBaseline;      // the training labels' mean
  std::vector<double> majorityBaseline;  // the training labels' majority class
  std::string status = "ok";
  double largestWeight = 0;
  std::string note;  // why there are no figures
  // Evaluating the method: whether training on the whole file settles.
  std::optional<stability::Verdict> wholeFile;
};

std::string Figure(const std::optional<double>& v) {
  return v ? numtext::FormatShortest(*v) : "NA";
}

// part/whole as a percentage of two decimals at most ("0.25 %", "20 %").
std::string Percent(std::size_t part, std::size_t whole) {
  const double exact = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  const double rounded = std::round(exact * 100) / 100;
  return (rounded == 0 && exact > 0 ? "< 0.01" : numtext::FormatShortest(rounded)) + " %";
}

// The baselines' predictions for a document, from the labels of the
// documents the model was trained on.
void AddBaselines(const scoring::LabelSummary& trainingLabels, Outcome& outcome) {
  outcome.meanBaseline.push_back(trainingLabels.mean);
  outcome.majorityBaseline.push_back(trainingLabels.majority);
}

// Flags a model whose weights are huge for its labels.
void CheckWeights(const std::vector<double>& theta, const scoring::LabelSummary& labels,
                  Outcome& outcome) {
  const double largest = scoring::LargestWeight(theta);
  outcome.largestWeight = std::max(outcome.largestWeight, largest);
  if (!(largest <= scoring::HugeWeightLimit(labels.largestAbs, labels.count)) &&
      outcome.status == "ok") {
    outcome.status = "huge-weights";
    outcome.note =
        "the model's weights are huge (largest |θ| " + numtext::FormatShortest(largest) +
        "): training did not settle, so its scores mean nothing; see \"When training diverges\" "
        "in the README, or run `result_classifier check`";
  }
}

// The documents of a labelled FILE, scored by the trained model.
std::optional<Outcome> EvaluateFile(const training::Settings& settings,
                                    const EvaluateOptions& options) {
  auto input = DocumentReader::Open(options.file, /*needLabel=*/true);
  if (!input) {
    Complain(input.error());
    return std::nullopt;
  }
  auto loaded = LoadModel(settings, options.model);
  if (!loaded) {
    Complain(loaded.error());
    return std::nullopt;
  }
  Outcome outcome;
  outcome.method = loaded->description + " on " + input->name();
  csv::Record record;
  std::size_t line = 0;
  for (;;) {
    auto more = input->Next(record, line);
    if (!more) {
      Complain(more.error());
      return std::nullopt;
    }
    if (!*more) break;
    auto label = trainingfile::ParseLabel(record[trainingfile::kLabelField], input->name(), line);
    if (!label) {
      Complain(label.error());
      return std::nullopt;
    }
    scoring::FoldingModel& model = loaded->model;
    outcome.truth.push_back(*label);
    outcome.scores.push_back(model.Score(model.Fold(record[trainingfile::kTextField])));
    AddBaselines(loaded->trainingLabels, outcome);
  }
  if (outcome.truth.empty()) {
    Complain(input->name() + " holds no record: there is nothing to evaluate");
    return std::nullopt;
  }
  // LoadModel refused a model whose training diverged.
  outcome.largestWeight = scoring::LargestWeight(loaded->model.parameters());
  outcome.records = outcome.truth.size();
  return outcome;
}

// A permutation of 0 … n − 1 that depends on the seed alone (Fisher–Yates
// over the standard 64-bit Mersenne Twister, whose output the standard fixes).
std::vector<std::size_t> Shuffled(std::size_t n, uint64_t seed) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937_64 random(seed);
  for (std::size_t i = n; i > 1; --i) std::swap(order[i - 1], order[random() % i]);
  return order;
}

// Whether the trainer's passes settle on all of `texts`, as `check` judges
// it: from the strongest components of their TF-IDF matrix.
std::expected<stability::Assessment, std::string> AssessWholeFile(
    const std::vector<std::string>& texts, const training::Settings& settings) {
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  lsi::TfidfWeighting weighting;
  const matrix::SparseMatrix weighted = weighting.FitTransform(counter.FitTransform(texts));
  return stability::AssessTfidfMatrix(weighted, settings.components,
                                      settings.classifier.learningRate,
                                      settings.classifier.regularization);
}

// What the held-out figures of a part of `file` say about a model trained on
// the whole of it, when that training may not settle; `figures`: whether
// there are any.
std::string WholeFileNote(stability::Verdict verdict, const std::string& file, bool figures) {
  if (verdict == stability::Verdict::kWillSettle) return "";
  const bool diverges = verdict == stability::Verdict::kWillDiverge;
  std::string note = figures ? std::string("the held-out figures ") +
                                   (diverges ? "do not" : "may not") +
                                   " describe the saved model: training on the whole of " + file
                             : "training on the whole of " + file;
  note += diverges ? " will diverge, so a model trained on it diverges (score, export and "
                     "evaluate FILE refuse it)"
                   : " is too close to tell whether it settles";
  return note + "; see \"When training diverges\" in the README, or run `result_classifier check`";
}

// The trainer's method, trained on part of the training file and tested on
// the rest.
std::optional<Outcome> EvaluateMethod(const training::Settings& settings,
                                      const EvaluateOptions& options) {
  auto docs =
      training::ReadTrainingDocuments(settings.trainingFile, csv::FieldCountError::kWithCounts);
  if (!docs) {
    Complain(docs.error().text);
    return std::nullopt;
  }
  if (docs->labels.error) {
    Complain(*docs->labels.error);
    return std::nullopt;
  }
  const std::size_t n = docs->texts.size();
  const std::vector<std::size_t> order = Shuffled(n, options.seed);
  // fold[d]: the part document d is held out in.
  std::vector<int> fold(n);
  int parts = 1;
  Outcome outcome;
  auto assessed = AssessWholeFile(docs->texts, settings);
  if (!assessed) {
    Complain("estimating the strongest components of " + settings.trainingFile +
             " failed: " + assessed.error());
    return std::nullopt;
  }
  outcome.wholeFile = assessed->verdict;
  if (options.folds >= 2) {
    parts = options.folds;
    for (std::size_t i = 0; i < n; ++i)
      fold[order[i]] = static_cast<int>(i % static_cast<std::size_t>(parts));
    outcome.records = n;
    outcome.method = std::to_string(parts) + "-fold cross-validation on " + settings.trainingFile +
                     ", seed " + std::to_string(options.seed);
  } else {
    const auto held = static_cast<std::size_t>(std::ceil(options.holdout * static_cast<double>(n)));
    for (std::size_t i = 0; i < n; ++i) fold[order[i]] = i < held ? 0 : -1;
    outcome.records = std::min(held, n);
    outcome.method = "held out " + std::to_string(held) + " of " + std::to_string(n) +
                     " records (" + Percent(held, n) + ") from " + settings.trainingFile +
                     ", seed " + std::to_string(options.seed);
  }
  const std::vector<double>& labels = docs->labels.values;
  for (int part = 0; part < parts; ++part) {
    std::vector<std::string> trainTexts;
    std::vector<double> trainLabels;
    std::vector<std::size_t> tested;
    for (std::size_t d = 0; d < n; ++d) {
      if (fold[d] == part) {
        tested.push_back(d);
      } else {
        trainTexts.push_back(docs->texts[d]);
        trainLabels.push_back(labels[d]);
      }
    }
    if (tested.empty() || trainTexts.empty()) {
      Complain("the split leaves " +
               std::string(tested.empty() ? "nothing to test" : "nothing to train on") + " in " +
               settings.trainingFile + " (" + std::to_string(n) +
               " records): choose another --holdout or fewer --folds");
      return std::nullopt;
    }
    auto features = training::ComputeFeatures(
        std::move(trainTexts), "the training part of " + settings.trainingFile, settings.components,
        /*keepWeighted=*/true);
    if (!features) {
      if (features.error().kind == training::StageError::Kind::kFactorisation) {
        outcome.status = "factorisation-failed";
        outcome.note = features.error().text;
        return outcome;
      }
      Complain(features.error().text);
      return std::nullopt;
    }
    const scoring::LabelSummary partLabels = scoring::SummariseLabels(trainLabels);
    auto clf = training::TrainClassifier(
        features->lsi, training::Labels{std::move(trainLabels), {}}, settings.classifier, {});
    if (!clf) {
      outcome.status = "diverged";
      outcome.note =
          "training diverged: " + clf.error().text +
          "; see \"When training diverges\" in the README, or run `result_classifier check`";
      return outcome;
    }
    CheckWeights(clf->Parameters(), partLabels, outcome);
    auto model = scoring::FoldingModel::FromTraining(*features, clf->Parameters());
    if (!model) {
      Complain(model.error());
      return std::nullopt;
    }
    for (const std::size_t d : tested) {
      outcome.truth.push_back(labels[d]);
      outcome.scores.push_back(model->Score(model->Fold(docs->texts[d])));
      AddBaselines(partLabels, outcome);
    }
  }
  return outcome;
}

void Report(const Outcome& outcome, double threshold, Output& out) {
  out << "records\t" << std::to_string(outcome.records) << "\n";
  out << "method\t" << outcome.method << "\n";
  out << "status\t" << outcome.status << "\n";
  out << "largest_weight\t" << numtext::FormatShortest(outcome.largestWeight) << "\n";
  if (outcome.wholeFile)
    out << "whole_file_training\t" << stability::VerdictName(*outcome.wholeFile) << "\n";
  if (outcome.status != "ok") return;
  auto model = evaluation::Regression(outcome.truth, outcome.scores);
  auto base = evaluation::Regression(outcome.truth, outcome.meanBaseline);
  out << "measure\tmodel\tbaseline\n";
  out << "rmse\t" << Figure(model->rmse) << "\t" << Figure(base->rmse) << "\n";
  out << "mae\t" << Figure(model->mae) << "\t" << Figure(base->mae) << "\n";
  out << "r2\t" << Figure(model->r2) << "\t" << Figure(base->r2) << "\n";
  if (!evaluation::AllBinary(outcome.truth)) return;
  auto bm = evaluation::Binary(outcome.truth, outcome.scores, threshold);
  auto bb = evaluation::Binary(outcome.truth, outcome.majorityBaseline, threshold);
  out << "threshold\t" << numtext::FormatShortest(threshold) << "\t"
      << numtext::FormatShortest(threshold) << "\n";
  out << "accuracy\t" << Figure(bm->accuracy) << "\t" << Figure(bb->accuracy) << "\n";
  out << "precision\t" << Figure(bm->precision) << "\t" << Figure(bb->precision) << "\n";
  out << "recall\t" << Figure(bm->recall) << "\t" << Figure(bb->recall) << "\n";
  out << "f1\t" << Figure(bm->f1) << "\t" << Figure(bb->f1) << "\n";
  out << "roc_auc\t" << Figure(bm->auc) << "\t" << Figure(bb->auc) << "\n";
  const auto row = [&](const char* name, std::size_t a, std::size_t b) {
    out << name << "\t" << std::to_string(a) << "\t" << std::to_string(b) << "\n";
  };
  row("true_positives", bm->confusion.truePositives, bb->confusion.truePositives);
  row("false_positives", bm->confusion.falsePositives, bb->confusion.falsePositives);
  row("true_negatives", bm->confusion.trueNegatives, bb->confusion.trueNegatives);
  row("false_negatives", bm->confusion.falseNegatives, bb->confusion.falseNegatives);
}

}  // namespace

int Evaluate(const training::Settings& settings, const EvaluateOptions& options) {
  if (options.file.empty() && options.folds < 2 && !(options.holdout > 0 && options.holdout < 1)) {
    Complain("--holdout must lie strictly between 0 and 1");
    return kExitBadInput;
  }
  auto outcome =
      options.file.empty() ? EvaluateMethod(settings, options) : EvaluateFile(settings, options);
  if (!outcome) return kExitBadInput;
  Output out;
  Report(*outcome, options.threshold, out);
  out.Flush();
  if (!outcome->note.empty()) Complain(outcome->note);
  const std::string wholeFileNote =
      outcome->wholeFile
          ? WholeFileNote(*outcome->wholeFile, settings.trainingFile, outcome->status == "ok")
          : "";
  if (!wholeFileNote.empty()) Complain(wholeFileNote);
  if (!options.svg.empty()) {
    evaluation::SvgReportOptions svgOptions;
    svgOptions.title = "result_classifier: " + outcome->method;
    svgOptions.threshold = options.threshold;
    svgOptions.warning = wholeFileNote;
    // Without figures, the picture says why.
    auto svg = outcome->status == "ok"
                   ? evaluation::SvgReport(outcome->truth, outcome->scores, svgOptions)
                   : evaluation::SvgNotice(svgOptions.title, {"status: " + outcome->status + " (" +
                                                                  std::to_string(outcome->records) +
                                                                  " records, no figures)",
                                                              outcome->note, wholeFileNote});
    if (!svg) return out.Fail(svg.error());
    if (auto written = fileio::WriteFileAtomically(options.svg, *svg, 0666); !written)
      return out.Fail(written.error());
  }
  return out.Finish(kExitOk);
}

}  // namespace result_classifier

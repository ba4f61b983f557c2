/*
 * Measures methods of fitting on held-out parts of a training file, or a finished model on a
 * labelled file, and gathers truth, scores and baselines for a caller to judge. EvaluateMethod
 * gives each document a fold number, builds one Part per fold, hands it to the exact fitter and
 * then to the trainer's method, which empties it, and then appends the truth and baselines.
 * Results are joined by position alone: each step walks the tested documents in the same order. A
 * method that cannot fit a part records a status and sits out the later parts, while a
 * std::unexpected ends the whole evaluation.
 */
#include "both/methodeval/methodeval.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <span>
#include <utility>

#include "base/numtext/format_float.h"
#include "base/trainingfile/labelled_texts.h"
#include "base/trainingfile/layout.h"
#include "evaluation/class_metrics.h"
#include "termmodel/model/class_fit.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/lsi/tfidf_weighting.h"
#include "trainer/pdfcmp/lsi_pipeline.h"
#include "trainer/scoring/folding_model.h"
#include "trainer/scoring/settled.h"
#include "trainer/training/stages.h"

namespace methodeval {
namespace {

constexpr std::string_view kSeeTheReadme =
    "see \"When training diverges\" in the README, or run `result_classifier check`";

// part/whole as a percentage of two decimals at most ("0.25 %", "20 %").
std::string Percent(std::size_t part, std::size_t whole) {
  const double exact = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  // Rounds to hundredths of a percent: 1 of 400 stays 0.25, while 1 of 30000 is 0.0033 and becomes
  // 0.
  const double rounded = std::round(exact * 100) / 100;
  // A share that rounds to 0 but is not 0 prints as "< 0.01 %", so "0 %" is kept for a part of
  // exactly 0.
  return (rounded == 0 && exact > 0 ? "< 0.01" : numtext::FormatShortest(rounded)) + " %";
}

// The baselines' predictions for one more document, from the labels of the
// documents the model was trained on.
void AddBaselines(const scoring::LabelSummary& trainingLabels, Outcome& outcome) {
  // Called once for each document pushed to the truth, which keeps both baselines as long as it.
  outcome.meanBaseline.push_back(trainingLabels.mean);
  outcome.majorityBaseline.push_back(trainingLabels.majority);
}

// Flags a model whose weights are huge for its labels.
void CheckWeights(const std::vector<double>& theta, const scoring::LabelSummary& labels,
                  MethodResult& result) {
  const double largest = scoring::LargestWeight(theta);
  result.largestWeight = std::max(result.largestWeight, largest);
  // Written as a negated <= so that a NaN weight counts as huge too. The status moves only from
  // kOk, so the note stays that of the first part with huge weights, while largestWeight goes on
  // growing over later parts.
  if (!(largest <= scoring::HugeWeightLimit(labels.largestAbs, labels.count)) &&
      result.status == Status::kOk) {
    result.status = Status::kHugeWeights;
    result.note = "the model's weights are huge (largest |θ| " + numtext::FormatShortest(largest) +
                  "): training did not settle, so its scores mean nothing; " +
                  std::string(kSeeTheReadme);
  }
}

// Copies of `texts`, as the trainer's stages take them.
std::vector<std::string> Strings(textarena::Texts texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (std::size_t d = 0; d < texts.size(); ++d) out.emplace_back(texts[d]);
  return out;
}

// Whether the trainer's passes settle on all of `texts`, as `check` judges
// it: from the strongest components of their TF-IDF matrix.
std::expected<stability::Assessment, std::string> AssessWholeFile(textarena::Texts texts,
                                                                  const TrainerMethod& trainer) {
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  lsi::TfidfWeighting weighting;
  const matrix::SparseMatrix weighted =
      weighting.FitTransform(counter.FitTransform(Strings(texts)));
  // Judges the whole file, not a part, so the verdict does not depend on the split or its seed.
  // Nothing is fitted here: the assessment needs only the matrix, the component count and the two
  // classifier settings.
  return stability::AssessTfidfMatrix(weighted, trainer.components, trainer.classifier.learningRate,
                                      trainer.classifier.regularization);
}

// One part of the split: the documents trained on and those tested.
struct Part {
  // trainTexts, trainLabels and trainWeights run in parallel, one entry per training document;
  // trainWeights stays empty when the file has no weight field.
  textarena::Arena trainTexts;
  std::vector<double> trainLabels;
  std::vector<double> trainWeights;  // with a weight field
  // Indices into the whole file's texts and labels, ascending, since EvaluateMethod fills them in
  // file order.
  std::vector<std::size_t> tested;
};

// The trainer's method fitted on `part` (whose training texts and labels it
// takes); the scores of its tested documents are appended. An error ends the
// evaluation; a run that does not settle sets the result's status.
std::expected<void, std::string> RunTrainer(const TrainerMethod& trainer, const std::string& file,
                                            Part& part, const scoring::LabelSummary& labels,
                                            textarena::Texts texts, MethodResult& result) {
  std::vector<std::string> trainTexts = Strings(part.trainTexts);
  // The texts now live in the copies, so the arena is let go before training rather than held
  // beside them. From here on the part has no training texts for another method.
  part.trainTexts.Release();
  auto trained = training::TrainMethod(std::move(trainTexts),
                                       training::Labels{std::move(part.trainLabels), {}},
                                       "the training part of " + file, trainer.components,
                                       trainer.classifier, {}, /*keepWeighted=*/true);
  if (!trained) {
    // The first two kinds return success with only the status and note set: the caller carries on
    // with the other method, and this one gets no scores for the part.
    switch (trained.error().kind) {
      case training::StageError::Kind::kFactorisation:
        result.status = Status::kFactorisationFailed;
        result.note = std::move(trained.error().text);
        return {};
      case training::StageError::Kind::kTraining:
        result.status = Status::kDiverged;
        result.note =
            "training diverged: " + trained.error().text + "; " + std::string(kSeeTheReadme);
        return {};
      case training::StageError::Kind::kFatal:
        return std::unexpected(std::move(trained.error().text));
    }
  }
  // Uses the summary made before the fit, as the part's own labels were moved into TrainMethod.
  // Huge weights do not stop the scoring below, so the method still gets a score for each tested
  // document.
  CheckWeights(trained->classifier.Parameters(), labels, result);
  auto model =
      scoring::FoldingModel::FromTraining(trained->features, trained->classifier.Parameters());
  if (!model) return std::unexpected(std::move(model.error()));
  for (const std::size_t d : part.tested)
    result.scores.push_back(model->Score(model->Fold(texts[d])));
  return {};
}

// The exact fitter on `part`; the scores of its tested documents are
// appended. A part it refuses sets the result's status.
void RunTrain(const termmodel::FitOptions& givenOptions, const Part& part, textarena::Texts texts,
              MethodResult& result) {
  termmodel::FitOptions options = givenOptions;
  // Replaces any weights in the given options: weights must match this part's training documents
  // one to one, so they differ from part to part.
  options.weights = part.trainWeights;
  auto fitted = termmodel::FitTermModel(part.trainTexts, part.trainLabels, options);
  if (!fitted) {
    result.status = Status::kFitFailed;
    result.note = "the exact fitter failed: " + fitted.error().message;
    return;
  }
  // Only recorded: unlike the trainer's method, the exact fitter is not given a status for large
  // weights.
  result.largestWeight =
      std::max(result.largestWeight, scoring::LargestWeight(fitted->model.theta()));
  for (const std::size_t d : part.tested) {
    const double score = fitted->model.Score(texts[d]);
    result.scores.push_back(score);
    if (const auto p = fitted->model.Probability(score)) result.probabilities.push_back(*p);
  }
}

// The exact fitter on `part` with its labels as classes; the predicted
// class values of its tested documents are appended, and the most frequent
// class of its training labels (the first of a tie) is returned for the
// baseline. A part it refuses (one class only, say) sets the result's status.
double RunTrainClasses(const termmodel::FitOptions& options, const Part& part,
                       textarena::Texts texts, std::span<const double> allClasses,
                       std::vector<double>& classShares, MethodResult& result) {
  termmodel::FitOptions partOptions = options;
  // The whole file's labels were already found to be classes, so the part must not decide afresh:
  // its smaller set of labels could lead to another answer.
  partOptions.classes = termmodel::ClassMode::kClasses;
  const auto failed = [&](const std::string& why) {
    result.status = Status::kFitFailed;
    result.note = "the exact fitter failed: " + why;
  };
  auto classes = termmodel::ChooseClasses(part.trainLabels, partOptions);
  // Two ways to fail: an error from ChooseClasses, or a success holding nothing, which means the
  // labels are taken as values.
  if (!classes || !*classes) {
    failed(classes ? std::string("the part's labels are not classes") : classes.error());
    // The baseline still needs a value when the part has no classes to count, so its first
    // training label stands in.
    return part.trainLabels.empty() ? 0 : part.trainLabels[0];
  }
  const termmodel::ClassLabels& c = **classes;
  std::size_t best = 0;
  for (std::size_t i = 1; i < c.counts.size(); ++i) {
    // Strictly greater, so the first of a tie wins: counts 5, 7, 7 give index 1.
    if (c.counts[i] > c.counts[best]) best = i;
  }
  const double majority = c.values[best];
  // The part's classes among the whole file's: their columns.
  std::vector<std::size_t> column(c.values.size());
  // With whole-file classes 0, 4, 7, 9 and a part that lacks 4, the part's classes 0, 7, 9 map to
  // columns 0, 2, 3. Each value must be found in allClasses: a missing one would give a column
  // past the end of the row.
  for (std::size_t j = 0; j < c.values.size(); ++j) {
    column[j] = static_cast<std::size_t>(
        std::find(allClasses.begin(), allClasses.end(), c.values[j]) - allClasses.begin());
  }
  double total = 0;
  for (const int64_t n : c.counts) total += static_cast<double>(n);
  // Each tested document gets the same row, as the shares depend on the training labels alone:
  // counts 6, 3, 1 give 0.6, 0.3, 0.1. The rows are appended before the fit, so they are there
  // even if it fails.
  for (std::size_t i = 0; i < part.tested.size(); ++i) {
    std::vector<double> row(allClasses.size(), 0.0);
    for (std::size_t j = 0; j < c.values.size(); ++j)
      row[column[j]] = static_cast<double>(c.counts[j]) / total;
    classShares.insert(classShares.end(), row.begin(), row.end());
  }
  termmodel::FitOptions weighted = options;
  weighted.weights = part.trainWeights;
  auto fitted = termmodel::FitClassModel(part.trainTexts, c, weighted);
  if (!fitted) {
    failed(fitted.error().message);
    return majority;
  }
  termmodel::ClassModel& model = fitted->model;
  result.largestWeight = std::max(result.largestWeight, scoring::LargestWeight(model.theta()));
  std::vector<double> scores(model.classes().size());
  std::vector<double> row(allClasses.size());
  for (const std::size_t d : part.tested) {
    model.Score(texts[d], scores);
    // The score kept is the class value, such as 7, not its index or its raw score. One document's
    // scores are passed at a time, hence the [0].
    result.scores.push_back(
        model.classes()[evaluation::PredictedClasses(scores, model.classCount())[0]]);
    // Overwrites the raw scores with probabilities in place, so the predicted class has to be
    // taken first.
    model.Probabilities(scores, scores);
    std::fill(row.begin(), row.end(), 0.0);
    // Relies on the model keeping its classes in the order of c.values, from which column was
    // built.
    for (std::size_t j = 0; j < scores.size(); ++j) row[column[j]] = scores[j];
    result.classProbabilities.insert(result.classProbabilities.end(), row.begin(), row.end());
  }
  return majority;
}

// Why the trainer's method is not evaluated beside classes.
std::string TrainerFitsOneValue(const termmodel::ClassLabels& classes) {
  // The bracket tells the user what made the labels classes: the default rule when chosen is set,
  // otherwise the --classes option.
  return "--method both: the exact fitter takes the labels as " +
         std::to_string(classes.values.size()) + " classes (" +
         (classes.chosen ? "a few whole numbers" : "--classes") +
         "), but the trainer's method fits one real value to them, so the two have no figures "
         "in common: evaluate the classes with --method train, or both methods on the labels "
         "as values with --no-classes";
}

}  // namespace

std::string_view StatusName(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kHugeWeights:
      return "huge-weights";
    case Status::kDiverged:
      return "diverged";
    case Status::kFactorisationFailed:
      return "factorisation-failed";
    case Status::kFitFailed:
      return "fit-failed";
  }
  // Reached only by a value that is none of the enumerators; leaving out a default lets compilers
  // warn when a new status has no name.
  return "unknown";
}

std::vector<std::size_t> Shuffled(std::size_t n, uint64_t seed) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937_64 random(seed);
  // Position i − 1 is settled by a swap with one of positions 0 … i − 1, then left alone. The
  // plain remainder is deliberate in effect: std::shuffle and the standard distributions may give
  // different orders in different libraries, which would change the split for a seed. With n of 0
  // or 1 the loop does nothing.
  for (std::size_t i = n; i > 1; --i) std::swap(order[i - 1], order[random() % i]);
  return order;
}

std::expected<Outcome, std::string> EvaluateMethod(const MethodOptions& options) {
  const std::string& file = options.trainingFile;
  auto docs = trainingfile::ReadSniffedLabelledTexts(file, options.notice, {}, options.layout);
  if (!docs) return std::unexpected(std::move(docs.error()));
  const std::size_t n = docs->texts.size();
  const Split& split = options.split;
  Outcome outcome;
  if (options.trainer) {
    auto assessed = AssessWholeFile(docs->texts, *options.trainer);
    if (!assessed) {
      return std::unexpected("estimating the strongest components of " + file +
                             " failed: " + assessed.error());
    }
    outcome.wholeFile = assessed->verdict;
  }
  const std::vector<std::size_t> order = Shuffled(n, split.seed);
  // fold[d]: the part document d is held out in (-1: never).
  std::vector<int> fold(n);
  int parts = 1;
  // Folds of 0 or 1 both mean a single held-out split.
  if (split.folds >= 2) {
    parts = split.folds;
    // Deals the shuffled documents out in turn, so fold sizes differ by at most one: 10 documents
    // in 4 folds give 3, 3, 2, 2. With more folds than documents the last folds are empty, which
    // the check in the loop below refuses.
    for (std::size_t i = 0; i < n; ++i)
      fold[order[i]] = static_cast<int>(i % static_cast<std::size_t>(parts));
    outcome.records = n;
    outcome.description = std::to_string(parts) + "-fold cross-validation on " + file + ", seed " +
                          std::to_string(split.seed);
  } else {
    // Rounds up, so a small fraction still tests something: 0.05 of 10 holds out 1 and 0.35 of 10
    // holds out 4. A large one can take everything: 0.9 of 3 holds out 3 and leaves nothing to
    // train on.
    const auto held = static_cast<std::size_t>(std::ceil(split.holdout * static_cast<double>(n)));
    // −1 matches no part number, so these documents are trained on in the single part.
    for (std::size_t i = 0; i < n; ++i) fold[order[i]] = i < held ? 0 : -1;
    outcome.records = std::min(held, n);
    outcome.description = "held out " + std::to_string(held) + " of " + std::to_string(n) +
                          " records (" + Percent(held, n) + ") from " + file + ", seed " +
                          std::to_string(split.seed);
  }
  if (options.trainer) outcome.methods.emplace_back().name = "trainer";
  if (options.train) outcome.methods.emplace_back().name = "train";
  const auto running = [&](const MethodResult& m) {
    return m.status == Status::kOk || m.status == Status::kHugeWeights;
  };
  const std::vector<double>& labels = docs->labels;
  std::optional<termmodel::ClassLabels> classes;
  if (options.train) {
    // Only the error is used here; the classes themselves come from the next call.
    if (auto checked = termmodel::ChooseClassesForLoss(labels, *options.train, options.trainNames);
        !checked)
      return std::unexpected(std::move(checked.error()));
    // Decided once on all the labels, so each part follows the same choice and the class columns
    // mean the same throughout.
    auto chosen = termmodel::ChooseClasses(labels, *options.train);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (*chosen) {
      if (options.trainer) return std::unexpected(TrainerFitsOneValue(**chosen));
      classes = std::move(**chosen);
      outcome.classes = classes->values;
    }
  }
  for (int p = 0; p < parts; ++p) {
    // Stops once no method is left to run. The truth then covers only the parts done, while
    // records, set earlier, still counts the documents of them all.
    if (std::none_of(outcome.methods.begin(), outcome.methods.end(), running)) break;
    Part part;
    for (std::size_t d = 0; d < n; ++d) {
      if (fold[d] == p) {
        part.tested.push_back(d);
      } else {
        part.trainTexts.Add(docs->texts[d]);
        part.trainLabels.push_back(labels[d]);
        if (!docs->weights.empty()) part.trainWeights.push_back(docs->weights[d]);
      }
    }
    if (part.tested.empty() || part.trainTexts.empty()) {
      return std::unexpected(
          "the split leaves " +
          std::string(part.tested.empty() ? "nothing to test" : "nothing to train on") + " in " +
          file + " (" + std::to_string(n) + " records): choose another --holdout or fewer --folds");
    }
    // Has to come before the methods run, since RunTrainer moves the part's labels away.
    scoring::LabelSummary partLabels = scoring::SummariseLabels(part.trainLabels);
    // The exact fitter first: the trainer's method then takes the part's texts.
    for (auto it = outcome.methods.rbegin(); it != outcome.methods.rend(); ++it) {
      if (!running(*it)) continue;
      // The name set when the methods were listed also selects the code to run.
      if (it->name == "trainer") {
        auto ran = RunTrainer(*options.trainer, file, part, partLabels, docs->texts, *it);
        if (!ran) return std::unexpected(std::move(ran.error()));
      } else if (classes) {
        // Overrides the summary's majority with the most frequent class, in time for AddBaselines
        // below.
        partLabels.majority = RunTrainClasses(*options.train, part, docs->texts, outcome.classes,
                                              outcome.classShares, *it);
      } else {
        RunTrain(*options.train, part, docs->texts, *it);
      }
    }
    // Runs after the methods and in the order they scored in, so entry i of the truth and of the
    // scores belong to the same document.
    for (const std::size_t d : part.tested) {
      outcome.truth.push_back(labels[d]);
      AddBaselines(partLabels, outcome);
    }
  }
  return outcome;
}

std::expected<Outcome, std::string> EvaluateFile(trainingfile::DocumentReader& input,
                                                 const TrainedModel& model) {
  Outcome outcome;
  outcome.description = model.description + " on " + input.name();
  MethodResult result;
  result.name = "model";
  // Taken over as given: no limit is applied to it here, and the status stays kOk.
  result.largestWeight = model.largestWeight;
  std::size_t line = 0;
  for (;;) {
    auto more = input.Next(line);
    if (!more) return std::unexpected(std::move(more.error()));
    // Next has three outcomes: an error, false at the end of the input, and true with a record to
    // read.
    if (!*more) break;
    // The line number filled in by Next goes into the error. One bad label ends the evaluation,
    // and the scores gathered so far are dropped.
    auto label = trainingfile::ParseLabel(input.label(), input.name(), line);
    if (!label) return std::unexpected(std::move(label.error()));
    outcome.truth.push_back(*label);
    result.scores.push_back(model.score(input.text()));
    // An empty std::function tests false, so a model without probabilities leaves the list empty.
    if (model.probability) {
      if (const auto p = model.probability(result.scores.back()))
        result.probabilities.push_back(*p);
    }
    AddBaselines(model.trainingLabels, outcome);
  }
  if (outcome.truth.empty())
    return std::unexpected(input.name() + " holds no record: there is nothing to evaluate");
  outcome.records = outcome.truth.size();
  outcome.methods.push_back(std::move(result));
  return outcome;
}

}  // namespace methodeval

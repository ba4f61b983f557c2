// evaluate_classes: `evaluate FILE` with a model of classes, and `evaluate
// --method train` on labels that are classes. The documents' true labels
// against the predicted classes (the model's Score), beside the majority
// baseline (the most frequent training class for every document, of each
// part's training documents for the method):
// accuracy, macro and weighted F1, each class's precision, recall, F1 and
// support, and the confusion matrix, as tab-separated lines and tables; and
// the SVG picture of them (evaluation/svg_class_report).
#ifndef TRC_CMD_RESULT_CLASSIFIER_EVALUATE_CLASSES_H_
#define TRC_CMD_RESULT_CLASSIFIER_EVALUATE_CLASSES_H_

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "both/methodeval/methodeval.h"
#include "evaluation/class_metrics.h"
#include "evaluation/probabilities.h"
#include "evaluation/reliability.h"
#include "result_classifier/output.h"

namespace result_classifier {

// The figures of the outcome's first method, whose scores are predicted class
// values, for a model of `classes` with `counts` training documents each.
std::expected<evaluation::ValueClassFigures, std::string> ClassFiguresOf(
    const methodeval::Outcome& outcome, std::span<const double> classes,
    std::span<const int64_t> counts);
// The figures of an evaluation of the method on classes (outcome.classes),
// against the majority baseline of each part.
std::expected<evaluation::ValueClassFigures, std::string> ClassFiguresOf(
    const methodeval::Outcome& outcome);

// The multi-class log-loss and Brier score (evaluation::ClassProbabilities)
// of `probabilities` (a row of P(class) per document, in the outcome's order,
// a column per one of `classes`) against the documents' true labels, beside
// the baseline's `shares` (rows as those). None unless both have a row per
// document.
struct ClassProbabilityFigures {
  evaluation::ProbabilityFigures model;
  evaluation::ProbabilityFigures baseline;
};
std::optional<ClassProbabilityFigures> ClassProbabilityFiguresOf(
    const methodeval::Outcome& outcome, std::span<const double> classes,
    std::span<const double> probabilities, std::span<const double> shares);

// The reliability bins (evaluation::Reliability) of each document's
// predicted class's probability (its row's highest, the first of a tie, as
// the prediction) against whether that class is its label; none without a
// row per document.
std::vector<evaluation::ReliabilityBin> PredictedClassReliability(
    const methodeval::Outcome& outcome, std::span<const double> classes,
    std::span<const double> probabilities);

// The baseline's rows for `documents`: every one the training classes'
// shares, `counts` over their sum.
std::vector<double> TrainingShares(std::span<const int64_t> counts, std::size_t documents);

// The report: records, method, status and largest_weight as for every
// evaluation, then the class lines (with log_loss and brier after
// weighted_f1 where `probabilities` are given) and tables.
void ReportClasses(const methodeval::Outcome& outcome, const evaluation::ValueClassFigures& figures,
                   Output& out,
                   const std::optional<ClassProbabilityFigures>& probabilities = std::nullopt);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_EVALUATE_CLASSES_H_

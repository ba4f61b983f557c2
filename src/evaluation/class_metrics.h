// evaluation/class_metrics: figures that judge predicted classes against the
// true ones, for a model of k classes (numbered 0 .. k − 1 here; what they
// stand for is the caller's).
//
// The confusion matrix counts every pair; accuracy is the share on its
// diagonal. A class's precision is its diagonal count over its column (the
// documents predicted as it), its recall the same over its row (the
// documents that are it), its F1 2·TP / (2·TP + FP + FN); each is 0 where
// its denominator is 0 (scikit-learn's zero_division=0), so that a class
// never predicted pulls the means down rather than leaving them undefined.
// The macro F1 is the plain mean of the F1 of the classes that occur in the
// truth or in the predictions (a class of the model absent from both is left
// out); the weighted F1 weighs each class's F1 by its count in the truth.
#ifndef TRC_EVALUATION_CLASS_METRICS_H_
#define TRC_EVALUATION_CLASS_METRICS_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace evaluation {

struct ClassFigures {
  int classes = 0;
  std::size_t count = 0;
  // confusion[t·classes + p]: documents of true class t predicted as p.
  std::vector<std::size_t> confusion;
  std::optional<double> accuracy;  // undefined with no pair
  std::optional<double> macroF1;   // undefined with no pair
  std::optional<double> weightedF1;
  std::vector<double> precision;  // per class
  std::vector<double> recall;
  std::vector<double> f1;
  std::vector<std::size_t> support;  // per class: its count in the truth
};

// The figures of `predicted` against `truth` (class numbers in [0, classes)).
// Fails when the lengths differ or a number is outside that range.
std::expected<ClassFigures, std::string> Classes(std::span<const int> truth,
                                                 std::span<const int> predicted, int classes);

// The class of the highest score of each document: scores[i·classes + c] is
// document i's score for class c; of equal scores the first class (the
// smallest value) wins.
std::vector<int> PredictedClasses(std::span<const double> scores, int classes);

// Classes named by their values: a model's classes and the documents' true
// and predicted values. The classes are the model's, then (ascending) the
// true values that are not among them (`unknown` counts their documents:
// the model cannot predict them right). The baseline predicts
// `baselineClass` (one of the model's, the training majority) for every
// document.
struct ValueClassFigures {
  std::vector<double> values;  // the classes, in the figures' order
  std::size_t modelClasses = 0;
  std::size_t unknown = 0;
  ClassFigures model;
  ClassFigures baseline;
};

// Fails when the lengths differ, or a predicted value or the baseline's is
// not one of the model's classes.
std::expected<ValueClassFigures, std::string> ClassesOfValues(std::span<const double> modelClasses,
                                                              std::span<const double> truth,
                                                              std::span<const double> predicted,
                                                              double baselineClass);
// The same with the baseline's prediction of each document (one of the
// model's classes each): a baseline refitted on every part of a split.
std::expected<ValueClassFigures, std::string> ClassesOfValues(
    std::span<const double> modelClasses, std::span<const double> truth,
    std::span<const double> predicted, std::span<const double> baselinePredicted);

}  // namespace evaluation

#endif  // TRC_EVALUATION_CLASS_METRICS_H_

// termmodel/class_fit: fitting a ClassModel, and the rule that says when the
// labels are classes.
//
// The labels are classes with --classes (ClassMode::kClasses: every distinct
// value a class, 2 to kMaxClasses of them) and, by default (kAuto), when the
// fit is on all terms and the labels are 3 to kAutoClasses distinct whole
// numbers, with the squared loss: a user with labels 0–9 means a choice
// among ten, not a
// regression on the class number. Labels 0 and 1 alone, and any two values,
// stay one score (a 0/1 model already ranks by it, and its files and
// outputs stay as they were); so do labels with a fraction or more distinct
// values, which are measurements. ClassMode::kValues (--no-classes) never
// takes classes.
//
// The fit: the features of FitTermModel, one-vs-rest least squares on the 0/1
// indicator of every class solved together (ridge/block_solver), λ given or
// chosen by cross-validated accuracy on the same grid and folds
// (ridge/class_path), every class sharing it. With the loss auto both losses'
// paths are cross-validated on the same folds and the one with the higher
// held-out accuracy at its chosen λ is fitted (least squares on a tie: the
// class paths hold no held-out log-loss, and their error columns, squared
// error of scores against Brier score of sigmoids, do not compare). The documents' weights
// (FitOptions::weights, and balanced classes: termmodel/fit_weights) weigh
// every class's least squares alike; the held-out figures count every
// document alike.
#ifndef TRC_TERMMODEL_CLASS_FIT_H_
#define TRC_TERMMODEL_CLASS_FIT_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "base/textarena/text_arena.h"
#include "termmodel/model/class_model.h"
#include "termmodel/model/fit_options.h"
#include "termmodel/model/term_model.h"
#include "termmodel/ridge/class_path.h"

namespace termmodel {

// At most this many distinct whole numbers are taken as classes by default.
inline constexpr std::size_t kAutoClasses = 20;

struct ClassLabels {
  std::vector<double> values;   // ascending
  std::vector<int64_t> counts;  // documents of each
  std::vector<int> classOf;     // each label's index into values
  bool chosen = false;          // by the rule (kAuto), not asked for
};

// The labels as classes, none when they are to be fitted as values, or why
// they cannot be classes (more than kMaxClasses values, one value only, or
// classes asked for with components). Classes take the squared loss, the
// logistic loss and auto (both cross-validated, FitClassModel).
std::expected<std::optional<ClassLabels>, std::string> ChooseClasses(std::span<const double> labels,
                                                                     const FitOptions& options);

// ChooseClasses, and for labels fitted as values the loss's rule on them
// (CheckLossLabels): the logistic loss takes 0/1 labels or classes.
std::expected<std::optional<ClassLabels>, std::string> ChooseClassesForLoss(
    std::span<const double> labels, const FitOptions& options,
    const FitOptionNames& names = kLibraryNames);

struct ClassFitReport {
  FitReport common;  // the features, λ, timing and notes (its curve unused)
  std::vector<double> classes;
  std::vector<int64_t> counts;
  bool classesChosen = false;
  std::vector<ridge::ClassCurvePoint> curve;
  std::size_t chosen = 0;
  std::optional<double> trainAccuracy;
  std::optional<double> cvAccuracy;
  std::optional<double> cvMacroF1;
  int64_t mostIterations = 0;  // the final fit's steps of its slowest class
  double worstResidual = 0;    // its largest relative gradient at the end
  Loss loss = Loss::kSquared;  // the one fitted
  Loss lossAsked = Loss::kSquared;
  // With auto: the curve of the loss not chosen, and its chosen point.
  std::vector<ridge::ClassCurvePoint> otherCurve;
  std::size_t otherChosen = 0;
  int64_t innerIterations = 0;  // the logistic fit's conjugate-gradient steps, all classes
  // Least squares' softmax temperature (termmodel/class_probability), when
  // there were cross-validated scores to fit it on.
  std::optional<double> temperature;
};

struct FittedClassModel {
  ClassModel model;
  ClassFitReport report;
  std::vector<double> scores;  // the training texts' scores, k per text
};

// Fits one scorer per class of `classes` to `texts` (as FitTermModel fits one,
// and failing on the same inputs). The Arena overload empties the texts once
// it has their features.
errors::Expected<FittedClassModel> FitClassModel(textarena::Texts texts, const ClassLabels& classes,
                                                 const FitOptions& options);
errors::Expected<FittedClassModel> FitClassModel(textarena::Arena&& texts,
                                                 const ClassLabels& classes,
                                                 const FitOptions& options);

// The report as "name<TAB>value" lines, the λ curve and the classes as
// tables.
std::string FormatClassReport(const ClassFitReport& report);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_CLASS_FIT_H_

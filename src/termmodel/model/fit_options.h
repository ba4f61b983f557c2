// termmodel/fit_options: the options of the exact fit and their rules, in one
// place. `result_classifier train`, `evaluate --method train` and Python's
// `fit` all check their values here, so one value means one thing and a
// refused value reads the same everywhere but for the option's spelling.
#ifndef TRC_TERMMODEL_FIT_OPTIONS_H_
#define TRC_TERMMODEL_FIT_OPTIONS_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sysmemory/available_memory.h"
#include "termmodel/ridge/lambda_path.h"

namespace termmodel {

// Whether the labels are classes (one-vs-rest, termmodel/class_fit) or
// values: kAuto decides by the labels (termmodel::ChooseClasses).
enum class ClassMode { kAuto, kClasses, kValues };

// The loss the fit minimises: least squares (ridge/solver), the logistic loss
// for 0/1 labels (ridge/logistic), or whichever of the two ranks the held-out
// documents better in cross-validation (the higher CV AUC; squared on a
// tie).
enum class Loss { kSquared, kLogistic, kAuto };

// "squared", "logistic", "auto".
std::string_view LossName(Loss loss);

// How much each class weighs: as its documents do, or kBalanced, every
// document of class c weighing n/(k·n_c) (n documents, k classes, n_c of
// class c: every class then weighs n/k in all, as scikit-learn's
// "balanced"), for labels that are all 0 or 1 and for classes
// (termmodel/fit_weights).
enum class ClassWeight { kNone, kBalanced };

// "none", "balanced".
std::string_view ClassWeightName(ClassWeight weight);

struct FitOptions {
  bool normalise = true;
  Loss loss = Loss::kSquared;
  ClassMode classes = ClassMode::kAuto;
  int ngrams = 0;  // 1, 2, or 0 to choose (kAutoNgrams)
  // Pairs in fewer training texts are left out. None: every pair on all
  // terms, where the fit folds the terms of one text only (ridge/singletons)
  // and so costs what it costs without them; termfeatures::kDefaultPairMinDf
  // with components, whose basis would grow with every pair. Every pair
  // does a little better held out than the pairs of 2 texts or more
  // (bench/README.md).
  std::optional<int64_t> pairMinDf;
  std::optional<double> lambda;  // > 0, or none to choose by cross-validation
  // A weight per document (one per text, each a finite number above 0), or
  // none: every document weighs 1. The fit minimises the weighted loss,
  // Σ w_i·loss_i + the penalty; the held-out figures of cross-validation
  // count every document alike. With classWeight, the two multiply.
  std::vector<double> weights;
  ClassWeight classWeight = ClassWeight::kNone;
  int64_t components = 0;  // 0: all terms; K >= 1: K LSI components
  int folds = ridge::kDefaultFolds;
  ridge::Grid grid;
  int workers = 2;
  // Called with a short text as each step starts (features, each fold, the
  // final fit), for a progress line.
  std::function<void(const std::string&)> progress;
  // Called before the features are made and again before the solve: the
  // memory the fit may still take (sysmemory::Measure, for a command). The
  // fit is refused when it would need more (termmodel/fit_memory). Unset:
  // not checked.
  std::function<sysmemory::Available()> availableMemory;
};

// How a face spells the options in its messages.
struct FitOptionNames {
  std::string_view ngrams;
  std::string_view components;
  std::string_view lambda;
  std::string_view loss;
  std::string_view weights = "weights";
  std::string_view classWeight = "class weight";
};
inline constexpr FitOptionNames kCommandLineNames{"--ngrams", "--components",   "--lambda",
                                                  "--loss",   "--weight-field", "--class-weight"};
inline constexpr FitOptionNames kPythonNames{"ngrams", "components",    "lambda_",
                                             "loss",   "sample_weight", "class_weight"};
inline constexpr FitOptionNames kLibraryNames{"ngrams", "components", "lambda",
                                              "loss",   "weights",    "class weight"};

// The rules, one sentence each: "<name> must be ..., not <value>".
std::string NgramsRule(std::string_view name, std::string_view value);
std::string ComponentsRule(std::string_view name, std::string_view value);
std::string LambdaRule(std::string_view name, std::string_view value);
std::string LossRule(std::string_view name, std::string_view value);
std::string ClassWeightRule(std::string_view name, std::string_view value);

// The options as text, as a command line gives them.
struct FitOptionTexts {
  bool normalise = true;
  std::string ngrams = "auto";           // 1, 2 or auto
  std::string components;                // K >= 1, or empty for all terms
  std::string lambda = "auto";           // L > 0 and finite, or auto
  std::string loss = "squared";          // squared, logistic or auto
  ClassMode classes = ClassMode::kAuto;  // --classes, --no-classes or neither
  std::string classWeight = "none";      // none or balanced
};

// The options `texts` give, or the first rule one of them breaks.
std::expected<FitOptions, std::string> ParseFitOptions(const FitOptionTexts& texts,
                                                       const FitOptionNames& names);

// Each option's value as text ("auto" where it has one) into its value, or the
// rule it breaks: the pieces of ParseFitOptions, for a face that takes other
// values (numbers) too.
std::expected<int, std::string> NgramsFromText(std::string_view text, std::string_view name);
std::expected<int64_t, std::string> ComponentsFromText(std::string_view text,
                                                       std::string_view name);
std::expected<std::optional<double>, std::string> LambdaFromText(std::string_view text,
                                                                 std::string_view name);
std::expected<Loss, std::string> LossFromText(std::string_view text, std::string_view name);
std::expected<ClassWeight, std::string> ClassWeightFromText(std::string_view text,
                                                            std::string_view name);

// The options' values checked against the same rules (components 0: all
// terms; ngrams 0: auto; no lambda: auto), folds >= 2, the logistic loss
// (or auto) on all terms only, every weight a finite number above 0, and
// weights (of either kind) on all terms only.
std::expected<void, std::string> CheckFitOptions(const FitOptions& options,
                                                 const FitOptionNames& names = kLibraryNames);

// The labels' rule of the loss: the logistic loss and auto take labels that
// are all 0 or 1 (the first other one is named).
std::expected<void, std::string> CheckLossLabels(Loss loss, std::span<const double> labels,
                                                 const FitOptionNames& names = kLibraryNames);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_FIT_OPTIONS_H_

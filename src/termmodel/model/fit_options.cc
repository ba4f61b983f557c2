/*
 * Turns option texts into a FitOptions and checks option values, reporting the first broken rule
 * as a sentence in the caller's own spelling of the option. ParseFitOptions sends each text
 * through its FromText function, then hands the filled options to CheckFitOptions, which also
 * accepts options built without any text. Both routes take their wording from the same Rule
 * functions, so a bad text and a bad number read alike. CheckLossLabels stands apart because it
 * needs the labels, which parsing never sees. Nothing here keeps state between calls.
 */
#include "termmodel/model/fit_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/numtext/format_float.h"

namespace termmodel {
namespace {

// Sentence("--ngrams", "1, 2 or auto", "3") gives "--ngrams must be 1, 2 or auto, not 3".
std::string Sentence(std::string_view name, std::string_view rule, std::string_view value) {
  std::string text(name);
  text += " must be ";
  text += rule;
  text += ", not ";
  text += value;
  return text;
}

}  // namespace

std::string_view LossName(Loss loss) {
  switch (loss) {
    case Loss::kSquared:
      return "squared";
    case Loss::kLogistic:
      return "logistic";
    case Loss::kAuto:
      return "auto";
  }
  // Reached only by a value outside the three enumerators, since each case returns.
  return "squared";
}

std::string_view ClassWeightName(ClassWeight weight) {
  return weight == ClassWeight::kBalanced ? "balanced" : "none";
}

std::string ClassWeightRule(std::string_view name, std::string_view value) {
  return Sentence(name, "none or balanced", value);
}

// Matches against ClassWeightName, so the accepted spellings are exactly the printed ones, case
// included. A new enumerator must join the loop's list or its text is refused.
std::expected<ClassWeight, std::string> ClassWeightFromText(std::string_view text,
                                                            std::string_view name) {
  for (const ClassWeight weight : {ClassWeight::kNone, ClassWeight::kBalanced}) {
    if (text == ClassWeightName(weight)) return weight;
  }
  return std::unexpected(ClassWeightRule(name, text));
}

std::string NgramsRule(std::string_view name, std::string_view value) {
  return Sentence(name, "1, 2 or auto", value);
}

std::string ComponentsRule(std::string_view name, std::string_view value) {
  return Sentence(name, "a whole number of at least 1", value);
}

std::string LambdaRule(std::string_view name, std::string_view value) {
  return Sentence(name, "a finite number above 0, or auto", value);
}

std::string LossRule(std::string_view name, std::string_view value) {
  return Sentence(name, "squared, logistic or auto", value);
}

std::expected<Loss, std::string> LossFromText(std::string_view text, std::string_view name) {
  for (const Loss loss : {Loss::kSquared, Loss::kLogistic, Loss::kAuto}) {
    if (text == LossName(loss)) return loss;
  }
  return std::unexpected(LossRule(name, text));
}

// Auto becomes 0, the value CheckFitOptions also accepts, but the text "0" is refused: a user must
// write auto.
std::expected<int, std::string> NgramsFromText(std::string_view text, std::string_view name) {
  if (text == "auto") return 0;
  if (text == "1" || text == "2") return text[0] - '0';
  return std::unexpected(NgramsRule(name, text));
}

std::expected<int64_t, std::string> ComponentsFromText(std::string_view text,
                                                       std::string_view name) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must use up the whole text: "12x" stops early, "-3" parses but is below 1, and a
  // number too large for int64_t sets the error. "0" is refused as well, since all terms are asked
  // for by leaving the text empty.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1) {
    return std::unexpected(ComponentsRule(name, text));
  }
  return value;
}

std::expected<std::optional<double>, std::string> LambdaFromText(std::string_view text,
                                                                 std::string_view name) {
  if (text == "auto") return std::optional<double>();
  const std::string copy(text);  // strtod needs the terminating NUL
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The end test refuses trailing characters, as in "0.5x". strtod also reads "inf" and "nan", and
  // turns "1e999" into infinity, so the finite test is needed besides the sign test.
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0) {
    return std::unexpected(LambdaRule(name, text));
  }
  return value;
}

// Texts are read in a fixed order (ngrams, components, lambda, loss, class weight), and the first
// failure ends the parse, so two bad texts yield one message. Folds and weights have no text here
// and keep their FitOptions defaults.
std::expected<FitOptions, std::string> ParseFitOptions(const FitOptionTexts& texts,
                                                       const FitOptionNames& names) {
  FitOptions options;
  options.normalise = texts.normalise;
  options.classes = texts.classes;
  const auto ngrams = NgramsFromText(texts.ngrams, names.ngrams);
  if (!ngrams) return std::unexpected(ngrams.error());
  options.ngrams = *ngrams;
  // Empty skips the parser, which would refuse it, and leaves components at 0, meaning all terms.
  if (!texts.components.empty()) {
    const auto components = ComponentsFromText(texts.components, names.components);
    if (!components) return std::unexpected(components.error());
    options.components = *components;
  }
  const auto lambda = LambdaFromText(texts.lambda, names.lambda);
  if (!lambda) return std::unexpected(lambda.error());
  options.lambda = *lambda;
  const auto loss = LossFromText(texts.loss, names.loss);
  if (!loss) return std::unexpected(loss.error());
  options.loss = *loss;
  const auto classWeight = ClassWeightFromText(texts.classWeight, names.classWeight);
  if (!classWeight) return std::unexpected(classWeight.error());
  options.classWeight = *classWeight;
  // The rules that join two options.
  if (auto checked = CheckFitOptions(options, names); !checked)
    return std::unexpected(checked.error());
  return options;
}

std::expected<void, std::string> CheckFitOptions(const FitOptions& options,
                                                 const FitOptionNames& names) {
  if (options.ngrams < 0 || options.ngrams > 2) {
    return std::unexpected(NgramsRule(names.ngrams, std::to_string(options.ngrams)));
  }
  if (options.components < 0) {
    return std::unexpected(ComponentsRule(names.components, std::to_string(options.components)));
  }
  // Written as a negated "above 0 and finite" so that NaN, for which every comparison is false, is
  // refused too.
  if (options.lambda && !(*options.lambda > 0 && std::isfinite(*options.lambda))) {
    return std::unexpected(LambdaRule(names.lambda, numtext::FormatShortest(*options.lambda)));
  }
  // Checked even when lambda is given.
  if (options.folds < 2) {
    return std::unexpected("cross-validation needs at least 2 folds, not " +
                           std::to_string(options.folds));
  }
  for (std::size_t i = 0; i < options.weights.size(); ++i) {
    const double w = options.weights[i];
    if (!(std::isfinite(w) && w > 0)) {
      // Weights are counted from 1 in the message: {1, 0} reports that weight 2 is 0.
      return std::unexpected(std::string(names.weights) +
                             " must be finite numbers above 0, and weight " +
                             std::to_string(i + 1) + " is " + numtext::FormatShortest(w));
    }
  }
  // The fit on K components is solved in closed form from the unweighted
  // components; weighing it would need a basis of the weighted rows.
  const bool weighted = !options.weights.empty() || options.classWeight != ClassWeight::kNone;
  if (weighted && options.components > 0) {
    // Names just the weightings in use, so the advice fits the call: with both set and the library
    // names, it ends "leave out components or weights and class weight".
    std::string given(options.weights.empty() ? "" : names.weights);
    if (options.classWeight != ClassWeight::kNone)
      given += (given.empty() ? "" : " and ") + std::string(names.classWeight);
    return std::unexpected(std::string(names.components) + " fits without weights: leave out " +
                           std::string(names.components) + " or " + given);
  }
  return {};
}

std::expected<void, std::string> CheckLossLabels(Loss loss, std::span<const double> labels,
                                                 const FitOptionNames& names) {
  // Auto is held to the 0/1 rule as well, because it may end up choosing the logistic loss.
  if (loss == Loss::kSquared) return {};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // A NaN label differs from both 0 and 1, so it is refused here; an empty span passes.
    if (labels[i] != 0 && labels[i] != 1) {
      return std::unexpected(std::string(names.loss) + " " + std::string(LossName(loss)) +
                             " needs labels that are all 0 or 1, and label " +
                             std::to_string(i + 1) + " is " + numtext::FormatShortest(labels[i]) +
                             " (the squared loss fits any number)");
    }
  }
  return {};
}

}  // namespace termmodel

/*
 * Collects the fitter's options as text during the parse and turns them into checked options
 * afterwards. The flags write straight into the caller's texts, so FitOptionsOf must run after the
 * parse and on the same object.
 */
#include "result_classifier/fit_flags.h"

namespace result_classifier {

void AddFitFlags(CLI::App* command, termmodel::FitOptionTexts& texts) {
  // Without either flag of the pair, texts.normalise keeps the value the caller's object started
  // with, so the default is not set here.
  CLI::Option* normalise = command->add_flag_callback(
      "--normalise", [&texts] { texts.normalise = true; },
      "Scale each document's TF-IDF vector to unit length (the default)");
  command
      ->add_flag_callback(
          "--no-normalise", [&texts] { texts.normalise = false; },
          "Keep the trainer's TF-IDF features as they are")
      ->excludes(normalise);
  // Three outcomes from two flags: one forces classes, the other forces values, and with neither
  // the mode stays as it was, leaving the choice to the labels.
  CLI::Option* classes = command->add_flag_callback(
      "--classes", [&texts] { texts.classes = termmodel::ClassMode::kClasses; },
      "Take every distinct label as a class and fit one scorer per class (one-vs-rest); by "
      "default labels that are 3 to 20 distinct whole numbers are classes");
  // Excluding the other flag makes the parser refuse both together, so the outcome never hangs on
  // which came last.
  command
      ->add_flag_callback(
          "--no-classes", [&texts] { texts.classes = termmodel::ClassMode::kValues; },
          "Fit the labels as values (one score), whatever they are")
      ->excludes(classes);
  command
      ->add_option("--ngrams", texts.ngrams,
                   "1: words; 2: words and adjacent word pairs; auto (the default): the "
                   "fitter's choice, 2")
      ->option_text("1|2|auto");
  command
      ->add_option("--components", texts.components,
                   "Project on K LSI components first (default: none, all terms)")
      ->option_text("K");
  command
      ->add_option("--lambda", texts.lambda,
                   "The penalty on the weights, above 0, or auto (the default): chosen by "
                   "3-fold cross-validation on a logarithmic grid")
      ->option_text("L|auto");
  command
      ->add_option("--loss", texts.loss,
                   "squared (the default): least squares; logistic: the logistic loss, for "
                   "labels that are all 0 or 1, whose score is the decision value and whose "
                   "probability its sigmoid, and for classes; auto: whichever has the higher "
                   "cross-validated AUC (accuracy for classes; squared on a tie)")
      ->option_text("squared|logistic|auto");
  // With 100 documents in two classes of 80 and 20, balanced gives 100/(2·80) = 0.625 and
  // 100/(2·20) = 2.5 each, so either class weighs 50 in total.
  command
      ->add_option("--class-weight", texts.classWeight,
                   "none (the default): every document weighs 1 (or its --weight-field); "
                   "balanced: for 0/1 labels and classes, each document of class c weighs "
                   "n/(k·n_c), so that every class weighs alike")
      ->option_text("none|balanced");
}

std::expected<termmodel::FitOptions, std::string> FitOptionsOf(
    std::string_view subcommand, const termmodel::FitOptionTexts& texts) {
  // Passing the command-line names lets the error speak of the flag as the user typed it, such as
  // --class-weight.
  auto options = termmodel::ParseFitOptions(texts, termmodel::kCommandLineNames);
  if (!options) return std::unexpected(std::string(subcommand) + ": " + options.error());
  return options;
}

}  // namespace result_classifier

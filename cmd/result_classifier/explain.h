// explain: the companion command's `explain` subcommand. For every document
// of a file (read as `score` reads it), the terms of a model on term features
// (a model file from `train`) that add most to its score and take most from
// it, with their contributions (weight × feature value, as the score sums
// them), the bias and the rest, as CSV on standard output:
//
//   line,<field 0>,score,part,rank,term,contribution
//
// one record each for part "bias" (the model's constant), "up" (rank 1 to N,
// the largest positive contributions first), "down" (rank 1 to N, the most
// negative first) and "rest" (the sum of the other terms' contributions; 0
// when there are none), in input order; the bias, the terms and the rest add
// up to the score. For a model of classes a column `class` after field 0
// names the class explained, the predicted one (or --class V's), and `score`
// is that class's score. Numbers are in the shortest form that reads back as
// the same 64-bit float. The trainer's LSI model (from export) is refused
// (termmodel::NotExplainable); so are a missing or damaged model and bad
// input: one line on standard error, exit status 2.
#ifndef TRC_CMD_RESULT_CLASSIFIER_EXPLAIN_H_
#define TRC_CMD_RESULT_CLASSIFIER_EXPLAIN_H_

#include <CLI/CLI.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "result_classifier/layout_flags.h"
#include "result_classifier/subcommand.h"
#include "termmodel/model/explain.h"
#include "trainer/training/settings.h"

namespace result_classifier {

struct ExplainOptions {
  std::string file;    // the documents; "-" for standard input
  std::string model;   // the model file
  LayoutTexts layout;  // FILE's fields
  std::size_t top = termmodel::kDefaultTop;
  std::optional<double> forClass;  // --class: a model of classes' class to explain
};

// Runs `explain`. Returns the exit status.
int Explain(const training::Settings& settings, const ExplainOptions& options);

// Adds `explain --model MODEL FILE` and its options to `app`.
Subcommand AddExplainCommand(CLI::App& app);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_EXPLAIN_H_

// layout_flags: where a subcommand finds the fields of the files of documents
// it reads (--text-field, --label-field, --weight-field), defined once for
// every subcommand that reads them. Fields count from 0, as every message
// about fields does; the defaults are the trainer's (text 3, label 4), and
// trainingfile::CheckLayout holds the rule.
#ifndef TRC_CMD_RESULT_CLASSIFIER_LAYOUT_FLAGS_H_
#define TRC_CMD_RESULT_CLASSIFIER_LAYOUT_FLAGS_H_

#include <CLI/CLI.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "base/trainingfile/layout.h"

namespace result_classifier {

// The fields as text, empty for the default (no weight field).
struct LayoutTexts {
  std::string text;
  std::string label;
  std::string weight;
};

// Which of the flags a subcommand takes.
enum class LayoutFields { kText, kTextAndLabel, kTextLabelAndWeight };

// Adds the flags to `command`, parsing into `texts`, which must outlive the
// parse.
void AddLayoutFlags(CLI::App* command, LayoutTexts& texts, LayoutFields fields);

// The layout, or "<subcommand>: " and the rule a value breaks.
std::expected<trainingfile::Layout, std::string> LayoutOf(std::string_view subcommand,
                                                          const LayoutTexts& texts);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_LAYOUT_FLAGS_H_

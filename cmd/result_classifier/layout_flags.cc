/*
 * Defines the field flags and builds a layout from their texts after the parse. Flags left out
 * keep the defaults of Layout, and the finished combination is checked as a whole.
 */
#include "result_classifier/layout_flags.h"

namespace result_classifier {

void AddLayoutFlags(CLI::App* command, LayoutTexts& texts, LayoutFields fields) {
  command
      ->add_option("--text-field", texts.text,
                   "The field that holds a document's text, counting from 0 (default: 3)")
      ->option_text("N");
  // Each kind takes the flags of the one before plus one more, so an early return is enough. A
  // flag not added leaves its text empty, which LayoutOf reads as the default.
  if (fields == LayoutFields::kText) return;
  command
      ->add_option("--label-field", texts.label,
                   "The field that holds a document's label, counting from 0 (default: 4)")
      ->option_text("N");
  if (fields == LayoutFields::kTextAndLabel) return;
  command
      ->add_option("--weight-field", texts.weight,
                   "The field that holds a document's weight in the fit, a finite number above 0, "
                   "counting from 0 (default: none, every document weighs 1)")
      ->option_text("N");
}

std::expected<trainingfile::Layout, std::string> LayoutOf(std::string_view subcommand,
                                                          const LayoutTexts& texts) {
  const trainingfile::LayoutNames& names = trainingfile::kLayoutFlagNames;
  const auto fail = [&](const std::string& error) {
    return std::unexpected(std::string(subcommand) + ": " + error);
  };
  trainingfile::Layout layout;
  if (!texts.text.empty()) {
    auto field = trainingfile::FieldFromText(texts.text, names.text);
    if (!field) return fail(field.error());
    layout.text = *field;
  }
  if (!texts.label.empty()) {
    auto field = trainingfile::FieldFromText(texts.label, names.label);
    if (!field) return fail(field.error());
    layout.label = *field;
  }
  if (!texts.weight.empty()) {
    auto field = trainingfile::FieldFromText(texts.weight, names.weight);
    if (!field) return fail(field.error());
    layout.weight = *field;
  }
  // Comes last because a clash can involve a default: --label-field 3 alone is a valid number, yet
  // meets the text field's default of 3.
  if (auto checked = trainingfile::CheckLayout(layout, names); !checked)
    return fail(checked.error());
  return layout;
}

}  // namespace result_classifier

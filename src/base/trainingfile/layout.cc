/*
 * Holds the rules for where a training file's fields are and what a label or weight may be, with
 * the wording of the errors when they are broken. CheckLayout and FieldFromText guard the field
 * numbers, FieldsNeeded turns a layout into the least width of a record, and TooFewFields reports
 * a record below it. The label and weight parsers share FieldError, so their messages have one
 * form: source, line, quoted field, cause. Nothing here keeps state or reads a file.
 */
#include "base/trainingfile/layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/numtext/parse_float.h"
#include "base/numtext/quote.h"

namespace trainingfile {
namespace {

// The label's content, quoted; a long one is cut after its first
// kLabelShown bytes (at a character boundary) and its length given, so that
// a runaway field does not flood the terminal.
std::string QuoteLabel(std::string_view field) {
  constexpr std::size_t kLabelShown = 200;
  if (field.size() <= kLabelShown) return numtext::QuoteForMessage(field);
  // field[cut] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the
  // cut would split a character, so it moves back: a three-byte character at bytes 199 to 201
  // makes the cut 199.
  std::size_t cut = kLabelShown;
  while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
  return numtext::QuoteForMessage(field.substr(0, cut)) + "... (" + std::to_string(field.size()) +
         " bytes)";
}

// The line comes from the caller and is the one the record starts on, which may lie above the
// field itself when a quoted field spans lines.
std::string FieldError(std::string_view what, std::string_view field, std::string_view source,
                       std::size_t line, std::string_view why) {
  return std::string(source) + ": record on line " + std::to_string(line) + ": parsing " +
         std::string(what) + " " + QuoteLabel(field) + ": " + std::string(why);
}

std::string LabelError(std::string_view field, std::string_view source, std::size_t line,
                       std::string_view why) {
  return FieldError("label", field, source, line, why);
}

}  // namespace

// Reports the first rule broken, limits before clashes: if text and label are the same number
// above kMaxField, the error is about the text's limit. The key's field 0 is not compared, so the
// text, the label or the weight may be field 0.
std::expected<void, std::string> CheckLayout(const Layout& layout, const LayoutNames& names) {
  const auto tooLarge = [](std::string_view name, std::size_t field) {
    return std::string(name) + " must be a field number from 0 to " + std::to_string(kMaxField) +
           " (counting from 0), not " + std::to_string(field);
  };
  const auto same = [](std::string_view name, std::string_view other, std::size_t field) {
    return std::string(name) + " must be another field than " + std::string(other) + ", not " +
           std::to_string(field) + " as well";
  };
  if (layout.text > kMaxField) return std::unexpected(tooLarge(names.text, layout.text));
  if (layout.label > kMaxField) return std::unexpected(tooLarge(names.label, layout.label));
  if (layout.label == layout.text)
    return std::unexpected(same(names.label, names.text, layout.text));
  // The weight is optional, and its checks come last, when text and label are known to differ.
  if (layout.weight) {
    if (*layout.weight > kMaxField) return std::unexpected(tooLarge(names.weight, *layout.weight));
    if (*layout.weight == layout.text)
      return std::unexpected(same(names.weight, names.text, layout.text));
    if (*layout.weight == layout.label)
      return std::unexpected(same(names.weight, names.label, layout.label));
  }
  return {};
}

std::expected<std::size_t, std::string> FieldFromText(std::string_view text,
                                                      std::string_view name) {
  std::size_t value = 0;
  // from_chars takes no leading space or plus sign, and no minus for an unsigned type, so " 3",
  // "+3" and "-1" fail. It stops at the first byte that is not a digit, so "3x" would give 3 but
  // for the test of end. A number too large for size_t leaves value at 0, which is why error has
  // to be tested as well.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value > kMaxField) {
    return std::unexpected(std::string(name) + " must be a field number from 0 to " +
                           std::to_string(kMaxField) + " (counting from 0), not " +
                           std::string(text));
  }
  return value;
}

// Fields count from 0, so the width is the highest one used plus 1. Text 3 and label 4 need 5
// fields, or 4 without the label; text 0, label 2 and weight 1 need 3.
std::size_t FieldsNeeded(const Layout& layout, bool needLabel) {
  std::size_t last = layout.text;
  if (needLabel) {
    last = std::max(last, layout.label);
    if (layout.weight) last = std::max(last, *layout.weight);
  }
  return last + 1;
}

// For the default layout.
std::string TooFewFields(std::string_view source, std::size_t fields, bool needLabel) {
  return TooFewFields(source, fields, Layout{}, needLabel);
}

std::string TooFewFields(std::string_view source, std::size_t fields, const Layout& layout,
                         bool needLabel) {
  std::string which = "the text is field " + std::to_string(layout.text);
  // The weight is named only along with the label, in step with FieldsNeeded, which leaves it out
  // when no label is needed.
  if (needLabel && layout.weight) {
    which += ", the label field " + std::to_string(layout.label) + " and the weight field " +
             std::to_string(*layout.weight);
  } else if (needLabel) {
    which += " and the label field " + std::to_string(layout.label);
  }
  // Four fields in the default layout with a label give "its records have 4 fields, but at least 5
  // are needed: the text is field 3 and the label field 4, counting from 0".
  return std::string(source) + ": its records have " + std::to_string(fields) +
         (fields == 1 ? " field" : " fields") + ", but at least " +
         std::to_string(FieldsNeeded(layout, needLabel)) + " are needed: " + which +
         ", counting from 0";
}

std::string NoRecord(std::string_view source) {
  return std::string(source) + " holds no record: there is no text to learn from";
}

// Lets through whatever ParseFloat accepts, infinities included; a caller that needs a finite
// number uses ParseFiniteLabel.
std::expected<double, std::string> ParseLabel(std::string_view field, std::string_view source,
                                              std::size_t line) {
  auto label = numtext::ParseFloat(field);
  if (label) return *label;
  return std::unexpected(LabelError(field, source, line, label.error()));
}

std::expected<double, std::string> ParseFiniteLabel(std::string_view field, std::string_view source,
                                                    std::size_t line) {
  auto label = ParseLabel(field, source, line);
  // Only a label that did parse is tested, so "no" keeps its syntax error and "-inf" gets this
  // one.
  if (label && !std::isfinite(*label))
    return std::unexpected(LabelError(field, source, line, "not a finite number"));
  return label;
}

std::expected<double, std::string> ParseWeight(std::string_view field, std::string_view source,
                                               std::size_t line) {
  auto weight = numtext::ParseFloat(field);
  if (!weight) return std::unexpected(FieldError("weight", field, source, line, weight.error()));
  // Refuses 0 and negative numbers as well as infinities and NaN; 0.5 passes.
  if (!(std::isfinite(*weight) && *weight > 0))
    return std::unexpected(
        FieldError("weight", field, source, line, "not a finite number above 0"));
  return *weight;
}

}  // namespace trainingfile

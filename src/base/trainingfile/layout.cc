#include "base/trainingfile/layout.h"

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
  std::size_t cut = kLabelShown;
  while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
  return numtext::QuoteForMessage(field.substr(0, cut)) + "... (" + std::to_string(field.size()) +
         " bytes)";
}

std::string LabelError(std::string_view field, std::string_view source, std::size_t line,
                       std::string_view why) {
  return std::string(source) + ": record on line " + std::to_string(line) + ": parsing label " +
         QuoteLabel(field) + ": " + std::string(why);
}

}  // namespace

std::string TooFewFields(std::string_view source, std::size_t fields, bool needLabel) {
  return std::string(source) + ": its records have " + std::to_string(fields) +
         (fields == 1 ? " field" : " fields") + ", but at least " +
         std::to_string((needLabel ? kLabelField : kTextField) + 1) +
         " are needed: the text is field 3" + (needLabel ? " and the label field 4" : "") +
         ", counting from 0";
}

std::string NoRecord(std::string_view source) {
  return std::string(source) + " holds no record: there is no text to learn from";
}

std::expected<double, std::string> ParseLabel(std::string_view field, std::string_view source,
                                              std::size_t line) {
  auto label = numtext::ParseFloat(field);
  if (label) return *label;
  return std::unexpected(LabelError(field, source, line, label.error()));
}

std::expected<double, std::string> ParseFiniteLabel(std::string_view field, std::string_view source,
                                                    std::size_t line) {
  auto label = ParseLabel(field, source, line);
  if (label && !std::isfinite(*label))
    return std::unexpected(LabelError(field, source, line, "not a finite number"));
  return label;
}

}  // namespace trainingfile

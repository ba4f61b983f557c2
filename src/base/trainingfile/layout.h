// trainingfile/layout: the rules of the training file's layout, written once
// for every reader of such files (the trainer, the companion's subcommands,
// the benchmarks and the fuzz targets): which fields hold the text and the
// label, when the first record is a header, what a record too short for the
// layout is told, and how a label is parsed, with its one error text.
#ifndef TRC_TRAININGFILE_LAYOUT_H_
#define TRC_TRAININGFILE_LAYOUT_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace trainingfile {

// Field 3 of a record (counting from 0) is the document text, field 4 its
// label; other fields are carried along and never read.
inline constexpr std::size_t kTextField = 3;
inline constexpr std::size_t kLabelField = 4;

// Where a companion's reader finds a record's text, label and (when asked
// for) weight, counting from 0 as every message about fields does: the
// trainer's fields by default, other ones for files laid out otherwise (the
// trainer itself always reads its own). Field 0 is a record's key in any
// layout, and may also be one of the three.
struct Layout {
  std::size_t text = kTextField;
  std::size_t label = kLabelField;
  std::optional<std::size_t> weight;
};

// The largest field number a layout may name.
inline constexpr std::size_t kMaxField = 9999;

// How a face spells the layout's fields in its messages.
struct LayoutNames {
  std::string_view text;
  std::string_view label;
  std::string_view weight;
};
inline constexpr LayoutNames kLayoutFlagNames{"--text-field", "--label-field", "--weight-field"};

// The layout's rule: each field at most kMaxField, and the text, label and
// weight fields three different ones ("--label-field must be another field
// than --text-field, not 3 as well").
std::expected<void, std::string> CheckLayout(const Layout& layout,
                                             const LayoutNames& names = kLayoutFlagNames);

// A field number given as text (a whole number from 0 to kMaxField), or
// "<name> must be a field number from 0 to 9999 (counting from 0), not <text>".
std::expected<std::size_t, std::string> FieldFromText(std::string_view text, std::string_view name);

// The fields a record must reach: the text's, and the label's and the
// weight's when they are read.
std::size_t FieldsNeeded(const Layout& layout, bool needLabel);

// The header rule: of two or more records the first is a header and is
// dropped; a lone record is a data record.
inline bool FirstRecordIsHeader(std::size_t records) { return records >= 2; }

// The error for records of `fields` fields, too few to reach the text field
// (and, when `needLabel`, the label field):
// "<source>: its records have 3 fields, but at least 5 are needed: the text is
// field 3 and the label field 4, counting from 0".
std::string TooFewFields(std::string_view source, std::size_t fields, bool needLabel = true);
// The same for `layout`, naming its fields (the weight field when it has
// one and `needLabel`): "...: the text is field 0, the label field 1 and the
// weight field 2, counting from 0".
std::string TooFewFields(std::string_view source, std::size_t fields, const Layout& layout,
                         bool needLabel);

// The error for a training file without a record:
// "<source> holds no record: there is no text to learn from".
std::string NoRecord(std::string_view source);

// The label in `field` (the label syntax of numtext::ParseFloat). The error
// names the record and its content:
// "<source>: record on line <line>: parsing label \"abc\": invalid syntax";
// a field longer than 200 bytes is cut there (at a character boundary) and
// its length given.
std::expected<double, std::string> ParseLabel(std::string_view field, std::string_view source,
                                              std::size_t line);

// ParseLabel for a fit that needs every label finite: nan, inf and -inf are
// refused in the same form, "...: parsing label \"nan\": not a finite number".
std::expected<double, std::string> ParseFiniteLabel(std::string_view field, std::string_view source,
                                                    std::size_t line);

// A document's weight in `field`: a finite number above 0 in the label's
// syntax, or the error in ParseLabel's form, "...: parsing weight \"0\":
// not a finite number above 0".
std::expected<double, std::string> ParseWeight(std::string_view field, std::string_view source,
                                               std::size_t line);

}  // namespace trainingfile

#endif  // TRC_TRAININGFILE_LAYOUT_H_

// trainingfile/layout: the rules of the training file's layout, written once
// for every reader of such files (the trainer, the companion's subcommands,
// the benchmarks and the fuzz targets): which fields hold the text and the
// label, when the first record is a header, what a record too short for the
// layout is told, and how a label is parsed, with its one error text.
#ifndef TRC_TRAININGFILE_LAYOUT_H_
#define TRC_TRAININGFILE_LAYOUT_H_

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace trainingfile {

// Field 3 of a record (counting from 0) is the document text, field 4 its
// label; other fields are carried along and never read.
inline constexpr std::size_t kTextField = 3;
inline constexpr std::size_t kLabelField = 4;

// The header rule: of two or more records the first is a header and is
// dropped; a lone record is a data record.
inline bool FirstRecordIsHeader(std::size_t records) { return records >= 2; }

// The error for records of `fields` fields, too few to reach the text field
// (and, when `needLabel`, the label field):
// "<source>: its records have 3 fields, but at least 5 are needed: the text is
// field 3 and the label field 4, counting from 0".
std::string TooFewFields(std::string_view source, std::size_t fields, bool needLabel = true);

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

}  // namespace trainingfile

#endif  // TRC_TRAININGFILE_LAYOUT_H_

// csv: the reader of the training file's comma-separated dialect.
//
// Records end at a line feed; CR LF is read as LF everywhere (inside quoted
// fields too) and a CR that is the file's last byte is dropped. Empty lines are
// skipped but still counted in line numbers. Fields are separated by commas and
// keep their surrounding spaces. A field that starts with a double quote is
// quoted: it runs to the next quote that is not doubled, a doubled quote stands
// for one, and commas and line breaks inside belong to the field; the closing
// quote must be followed by a comma, a line break or the end of the file. Every
// record must have as many fields as the first. A byte-order mark is kept as
// part of the first field. Parsing stops at the first error, whose text names
// the line (and, for quoting errors, the byte column, both counted from 1).
#ifndef TRC_CSV_CSV_H_
#define TRC_CSV_CSV_H_

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace csv {

// One record: its fields in order, with quoting undone.
using Record = std::vector<std::string>;

// Parses the whole content. The content is taken by value because line ends
// are normalised in place. Error texts:
//   "record on line L: wrong number of fields"
//   "parse error on line L, column C: bare \" in non-quoted-field"
//   "parse error on line L, column C: extraneous or missing \" in quoted-field"
//   "record on line S; parse error on line L, column C: ..." when the record
//   started on an earlier line S than the error.
// When recordLines is not null it receives, for every record returned, the
// line on which that record starts.
std::expected<std::vector<Record>, std::string> Parse(std::string content,
                                                      std::vector<std::size_t>* recordLines = nullptr);

}  // namespace csv

#endif  // TRC_CSV_CSV_H_

// csv: the reader of the training file's comma-separated dialect, and the
// writer of one field in it.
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
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/textarena/text_arena.h"

namespace csv {

// One record: its fields in order, with quoting undone.
using Record = std::vector<std::string>;

// How an error names a record whose number of fields differs from the
// first record's: "record on line L: wrong number of fields" (kPlain, the
// trainer's text), or with the counts appended, " (expected 5, found 3)".
enum class FieldCountError { kPlain, kWithCounts };

// Parses the whole content. The content is taken by value because line ends
// are normalised in place. Error texts:
//   "record on line L: wrong number of fields" (and the counts, as asked)
//   "parse error on line L, column C: bare \" in non-quoted-field"
//   "parse error on line L, column C: extraneous or missing \" in quoted-field"
//   "record on line S; parse error on line L, column C: ..." when the record
//   started on an earlier line S than the error.
// When recordLines is not null it receives, for every record returned, the
// line on which that record starts.
std::expected<std::vector<Record>, std::string> Parse(
    std::string content, std::vector<std::size_t>* recordLines = nullptr,
    FieldCountError fieldCountError = FieldCountError::kPlain);

// The fields asked for of every record, each in an arena of its own
// (columns[c] holds field fields[c] of record r as its text r), quoting
// undone; the other fields are read and checked but not kept. A record
// without an asked field has an empty text there. lines[r] is the line
// record r starts on; `fields` the first record's number of fields (0 when
// there is no record).
struct ColumnTable {
  std::vector<textarena::Arena> columns;
  std::vector<std::size_t> lines;
  std::size_t fields = 0;
};

// Parse's records and errors, with only `fields` kept, in one block of
// bytes per field instead of a string per field.
std::expected<ColumnTable, std::string> ParseColumns(
    std::string content, std::span<const std::size_t> fields,
    FieldCountError fieldCountError = FieldCountError::kPlain);

// What a RecordReader does beside reading.
struct ReaderOptions {
  // Skip a UTF-8 byte-order mark at the start of the input (columns on line
  // 1 then count from the byte after it).
  bool skipByteOrderMark = false;
  // Sees every piece of input as it is read, before it is parsed; an error it
  // returns ends the reading with that text.
  std::function<std::expected<void, std::string>(std::string_view)> inspect;
  // The most bytes one read asks for (0 reads as 1). Smaller reads put the
  // reads' boundaries inside records and line ends, which tests want; they
  // change nothing else.
  std::size_t readSize = std::size_t{1} << 16;
};

// Reads the same dialect one record at a time from a file descriptor, holding
// no more than the record at hand and one read's worth of input, for inputs of
// any size. Records, line numbers and error texts are those Parse gives for
// the whole input with FieldCountError::kWithCounts (Parse's recordLines are
// Next's `line`s); a failed read gives "read <name>: <description>". The
// descriptor is not owned.
class RecordReader {
 public:
  RecordReader(int fd, std::string name, ReaderOptions options = {});

  // The next record, and the line it starts on: true, or false at the end of
  // the input. After an error the reader is not to be used again.
  std::expected<bool, std::string> Next(Record& record, std::size_t& line);
  // The same, keeping only `fields` of the record in `table` (as
  // ParseColumns keeps them, one text per column), whose content is
  // replaced; its blocks are kept for the next record.
  std::expected<bool, std::string> Next(std::span<const std::size_t> fields, ColumnTable& table);

 private:
  // Reads the next record into `sink` (see csv.cc).
  template <typename Sink>
  std::expected<bool, std::string> Read(Sink& sink, std::size_t& line);
  // Reads more input into buffer_: true when some came, false at the end.
  std::expected<bool, std::string> Fill();

  int fd_;
  std::string name_;
  ReaderOptions options_;
  std::string buffer_;
  std::size_t pos_ = 0;      // the first byte not consumed yet
  std::size_t scanned_ = 0;  // how far the search for the record's end got
  bool eof_ = false;
  std::size_t line_ = 1;  // the line at pos_
  bool first_ = true;
  std::size_t expectedFields_ = 0;
};

// `field` as a field of this dialect that Parse reads back unchanged: as it
// is, or quoted with its quotes doubled when it holds a comma, a quote, a LF
// or a CR. The one thing the dialect cannot keep is a CR before a LF, which
// reads back as the LF alone.
std::string QuoteField(std::string_view field);

}  // namespace csv

#endif  // TRC_CSV_CSV_H_

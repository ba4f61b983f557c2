// csv_fuzz: the CSV reader on arbitrary bytes. It must never crash, and
//  - on success: every record has as many fields as the first, the start
//    lines of the records rise strictly, and the records written back with
//    every field quoted read again as the same records, except that a CR
//    before an LF inside a field is read as part of a line end (a field can
//    hold CR LF, from "\r\r\n" in the input, but no file can write it);
//  - on failure: the error text has one of the documented forms;
//  - for an input without CR, the same input with CR LF line ends gives the
//    same records and start lines, or fails too;
//  - csv::ParseColumns gives the same error, or the asked fields of the same
//    records (empty where a record has none) and the same start lines.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/csv/csv.h"
#include "fuzz_check.h"

namespace {

std::string QuoteAll(const std::vector<csv::Record>& records) {
  std::string out;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      out += '"';
      for (char c : record[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

// What a field written inside quotes reads back as: every CR that stands
// right before an LF is dropped.
std::vector<csv::Record> AsReadBack(std::vector<csv::Record> records) {
  for (auto& record : records) {
    for (auto& field : record) {
      std::string kept;
      for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\r' && i + 1 < field.size() && field[i + 1] == '\n') continue;
        kept += field[i];
      }
      field = std::move(kept);
    }
  }
  return records;
}

bool KnownError(const std::string& text) {
  static const std::regex known(
      R"(record on line [1-9][0-9]*: wrong number of fields|)"
      R"((record on line [1-9][0-9]*; )?parse error on line [1-9][0-9]*, column [1-9][0-9]*: )"
      R"((bare " in non-quoted-field|extraneous or missing " in quoted-field))");
  return std::regex_match(text, known);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::size_t> lines;
  auto records = csv::Parse(input, &lines);
  if (!records) {
    FUZZ_CHECK(KnownError(records.error()), "error text: %s", records.error().c_str());
  } else {
    FUZZ_CHECK(lines.size() == records->size());
    for (std::size_t i = 0; i < records->size(); ++i) {
      FUZZ_CHECK((*records)[i].size() == records->front().size(), "record %zu", i);
      FUZZ_CHECK(i == 0 || lines[i] > lines[i - 1], "record %zu", i);
    }
    auto again = csv::Parse(QuoteAll(*records));
    FUZZ_CHECK(again.has_value(), "the quoted form fails: %s", again.error().c_str());
    FUZZ_CHECK(*again == AsReadBack(*records), "the quoted form reads back differently");
  }

  static constexpr std::size_t kAsked[] = {3, 0, 4};
  auto table = csv::ParseColumns(input, kAsked);
  FUZZ_CHECK(table.has_value() == records.has_value(), "ParseColumns changes success");
  if (!records) {
    FUZZ_CHECK(table.error() == records.error(), "ParseColumns's error: %s", table.error().c_str());
  } else {
    FUZZ_CHECK(table->lines == lines, "ParseColumns changes the start lines");
    for (std::size_t c = 0; c < std::size(kAsked); ++c) {
      FUZZ_CHECK(table->columns[c].size() == records->size(), "column %zu", c);
      for (std::size_t r = 0; r < records->size(); ++r) {
        const csv::Record& record = (*records)[r];
        const std::string_view want =
            kAsked[c] < record.size() ? std::string_view(record[kAsked[c]]) : std::string_view();
        FUZZ_CHECK(table->columns[c][r] == want, "record %zu, field %zu", r, kAsked[c]);
      }
    }
  }

  if (input.find('\r') == std::string::npos) {
    std::string crlf;
    for (char c : input) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    std::vector<std::size_t> crlfLines;
    auto viaCrlf = csv::Parse(crlf, &crlfLines);
    FUZZ_CHECK(viaCrlf.has_value() == records.has_value(), "CR LF changes success");
    if (records) {
      FUZZ_CHECK(*viaCrlf == *records, "CR LF changes the records");
      FUZZ_CHECK(crlfLines == lines, "CR LF changes the start lines");
    }
  }
  return 0;
}

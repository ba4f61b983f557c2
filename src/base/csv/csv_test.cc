/*
 * Checks the dialect against tables written by hand, then takes Parse as the yardstick for the
 * other readers. The same accepted and rejected inputs go through Parse, ParseColumns and both
 * forms of RecordReader::Next, so one new row exercises them all. The streaming checks put each
 * input in a temporary file and read it back with several read sizes, down to one byte, so that
 * quotes, line ends and records fall across reads. QuoteField is checked by parsing what it
 * writes.
 */
#include "base/csv/csv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace csv {
namespace {

using Records = std::vector<Record>;

struct GoodCase {
  const char* name;
  std::string input;
  Records want;
};

// These rows also go through the streaming reader and ParseColumns, where Parse's result is the
// reference and not want. In the final CR rows a single byte goes: two CRs at the end leave one in
// the field. The byte-order mark's literal is split before "a" because a hex escape takes in every
// hex digit that follows it.
std::vector<GoodCase> DialectCases() {
  return {
      {"empty file", "", {}},
      {"only empty lines", "\n\n\r\n", {}},
      {"simple", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"no final line break", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"quoted comma", "a,\"b,c\",d\n", {{"a", "b,c", "d"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
      {"quoted line break", "\"a\nb\",c\nd,e\n", {{"a\nb", "c"}, {"d", "e"}}},
      {"empty line inside quotes", "\"a\n\nb\",c\n", {{"a\n\nb", "c"}}},
      {"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"crlf inside quotes", "\"a\r\nb\",c\r\n", {{"a\nb", "c"}}},
      {"lone cr stays", "a\rb,c\n", {{"a\rb", "c"}}},
      {"final cr dropped", "a,b\r", {{"a", "b"}}},
      {"only the final cr dropped", "a,b\r\r", {{"a", "b\r"}}},
      {"blank lines between records", "a,b\n\n\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"spaces kept", " a , b \n", {{" a ", " b "}}},
      {"spaces-only line is a record", "a\n  \n", {{"a"}, {"  "}}},
      {"empty fields", ",\n\"\",x\n", {{"", ""}, {"", "x"}}},
      {"trailing comma", "a,b,\n", {{"a", "b", ""}}},
      {"quoted field at end of file", "a,\"b\"", {{"a", "b"}}},
      {"bom kept",
       "\xEF\xBB\xBF"
       "a,b\n",
       {{"\xEF\xBB\xBF"
         "a",
         "b"}}},
      {"quote inside quoted field then newline", "\"x\"\n\"y\"\n", {{"x"}, {"y"}}},
  };
}

TEST(CsvParse, Dialect) {
  for (const auto& c : DialectCases()) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.input);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

// Unquoted fields are scanned several bytes at a time: every length and every
// position of the byte that ends a field, around those blocks, must be found.
TEST(CsvParse, LongUnquotedFieldsAtEveryOffset) {
  // lead shifts where the field starts and len where it ends, so for blocks of up to 16 bytes
  // every offset within a block is met.
  for (std::size_t lead = 0; lead < 20; ++lead) {
    for (std::size_t len = 0; len < 20; ++len) {
      SCOPED_TRACE("lead " + std::to_string(lead) + ", length " + std::to_string(len));
      const std::string prefix(lead, 'p');
      const std::string field(len, 'x');
      // The second record puts a two-byte letter before the comma, so bytes with the high bit set
      // must not be taken for the end of a field. With lead and len both 0 the first record is
      // ",,y": two empty fields and y.
      auto got = Parse(prefix + "," + field + ",y\n" + prefix + "," + field + "\xC3\xA9,z");
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, (Records{{prefix, field, "y"}, {prefix, field + "\xC3\xA9", "z"}}));

      // The field starts with a letter, so the quote after it is bare.
      auto bare = Parse(prefix + ",q" + field + "\"" + field + "\n");
      ASSERT_FALSE(bare.has_value());
      // Columns count bytes from 1: lead letters, the comma, the q and len letters come before the
      // quote. With lead 2 and len 4 the line begins pp,qxxxx and the quote is byte 9.
      EXPECT_EQ(bare.error(), "parse error on line 1, column " + std::to_string(lead + len + 3) +
                                  ": bare \" in non-quoted-field");
    }
  }
}

struct ErrorCase {
  const char* name;
  std::string input;
  std::string want;
};

std::vector<ErrorCase> ErrorCases() {
  return {
      {"field count, more", "a,b\n1,2,3\n", "record on line 2: wrong number of fields"},
      {"field count, fewer", "a,b\n1,2\n3\n", "record on line 3: wrong number of fields"},
      {"field count after blank lines", "a,b\n\n\n1\n", "record on line 4: wrong number of fields"},
      {"field count names the record's first line", "a,b\n\"x\ny\",1,2\n",
       "record on line 2: wrong number of fields"},
      {"spaces-only line fails the count", "a,b\n \n", "record on line 2: wrong number of fields"},
      {"bare quote", "a,b\"c\n", "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"space before quote makes it bare", "a, \"b\"\n",
       "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"bare quote on a later line of the record", "\"a\nb\",c\"d\n",
       "record on line 1; parse error on line 2, column 5: bare \" in non-quoted-field"},
      {"character after closing quote", "x\n\"ab\"c,d\n",
       "parse error on line 2, column 4: extraneous or missing \" in quoted-field"},
      {"character after closing quote, later line", "\"a\nbc\"d\n",
       "record on line 1; parse error on line 2, column 3: extraneous or missing \" in "
       "quoted-field"},
      {"open quote at end, same line", "a,\"bc",
       "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
      {"open quote at end, line feed counted", "a,\"bc\n",
       "parse error on line 1, column 7: extraneous or missing \" in quoted-field"},
      {"open quote at end, later line", "a,\"b\ncd\n",
       "record on line 1; parse error on line 2, column 4: extraneous or missing \" in "
       "quoted-field"},
      {"open quote at end, crlf counts one byte", "a,\"b\r\ncd\r\n",
       "record on line 1; parse error on line 2, column 4: extraneous or missing \" in "
       "quoted-field"},
      {"first error in file order wins", "a,b\n1,2,3\nx\"y,z\n",
       "record on line 2: wrong number of fields"},
      {"field count after crlf blank lines", "a,b\r\n\r\n\r\n1\r\n",
       "record on line 4: wrong number of fields"},
      {"bare quote after crlf blank lines", "a\r\n\r\nb\"c\r\n",
       "parse error on line 3, column 2: bare \" in non-quoted-field"},
  };
}

TEST(CsvParse, Errors) {
  for (const auto& c : ErrorCases()) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
}

// The trainer's text for a ragged record stays as it is; the counts come
// only when asked for.
TEST(CsvParse, FieldCountErrorsGiveBothCountsWhenAsked) {
  const struct {
    const char* input;
    std::string plain;
    std::string counted;
  } cases[] = {
      {"a,b\n1,2,3\n", "record on line 2: wrong number of fields",
       "record on line 2: wrong number of fields (expected 2, found 3)"},
      {"a,b,c,d,e\n1,2\n\n3\n", "record on line 2: wrong number of fields",
       "record on line 2: wrong number of fields (expected 5, found 2)"},
      {"a,b\n\"x\ny\"\n", "record on line 2: wrong number of fields",
       "record on line 2: wrong number of fields (expected 2, found 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto plain = Parse(c.input);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), c.plain);
    auto counted = Parse(c.input, nullptr, FieldCountError::kWithCounts);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(), c.counted);
  }
}

// A descriptor reading `input` from an unlinked temporary file.
int TemporaryFile(const std::string& input) {
  // mkstemp writes the name it chose over the X characters, so path has to be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/trc_csv_reader.XXXXXX";
  const int fd = mkstemp(path);
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a function
  // returning int cannot do.
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Writing left the offset at the end of the file; without this the first read would find no
  // input.
  lseek(fd, 0, SEEK_SET);
  // The open descriptor keeps the content alive after the name is gone, so nothing stays in /tmp
  // once the caller has closed it.
  unlink(path);
  return fd;
}

// What RecordReader gives for the whole of `input`, read from a file: the
// records and their lines, or the first error.
std::expected<Records, std::string> ReadAll(const std::string& input,
                                            std::vector<std::size_t>* lines,
                                            ReaderOptions options = {}) {
  // The reader does not own the descriptor, so both ways out of the loop close it here. An error
  // drops the records read before it, but their lines stay in the caller's vector, which must not
  // be null and is appended to, not cleared.
  const int fd = TemporaryFile(input);
  RecordReader reader(fd, "input", std::move(options));
  Records records;
  for (;;) {
    Record record;
    std::size_t line = 0;
    auto more = reader.Next(record, line);
    if (!more) {
      close(fd);
      return std::unexpected(more.error());
    }
    if (!*more) break;
    records.push_back(std::move(record));
    lines->push_back(line);
  }
  close(fd);
  return records;
}

// Read sizes that put a read boundary at every byte of a small input, and
// the reader's own.
const std::size_t kReadSizes[] = {1, 2, 3, 5, ReaderOptions{}.readSize};

// options is a copy, so one set of options can serve many read sizes, as in the byte-order mark
// test.
ReaderOptions WithReadSize(std::size_t readSize, ReaderOptions options = {}) {
  options.readSize = readSize;
  return options;
}

// The line each record starts on, counted by hand: empty lines, LF or CR LF,
// count, and so do the line breaks inside a quoted field.
TEST(CsvRecordLines, ParseAndTheReaderCountEveryLine) {
  const struct {
    const char* name;
    std::string input;
    std::vector<std::size_t> lines;
  } cases[] = {
      {"mixed", "h,x\n\n\"a\nb\",1\r\nc,2", {1, 3, 5}},
      {"crlf blank lines", "a,b\r\n\r\n\r\n1,2\r\n", {1, 4}},
      {"crlf blank lines first", "\r\n\r\na,b\r\n", {3}},
      {"lf blank lines first", "\n\na\n", {3}},
      {"crlf inside quotes, then a blank line", "a\n\"x\r\ny\"\r\n\r\nb\n", {1, 2, 5}},
      {"blank crlf before the last record", "a\r\n\r\nb", {1, 3}},
      {"lone cr is text, not a line", "a\rb\n\r\nc\n", {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> parsed;
    auto got = Parse(c.input, &parsed);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(parsed, c.lines);
    for (const std::size_t readSize : kReadSizes) {
      SCOPED_TRACE("reads of " + std::to_string(readSize));
      std::vector<std::size_t> read;
      auto records = ReadAll(c.input, &read, WithReadSize(readSize));
      ASSERT_TRUE(records) << records.error();
      EXPECT_EQ(read, c.lines);
    }
  }
}

// The streaming reader agrees with Parse on every input: records, their
// lines and error texts, also when records and line ends straddle its reads.
TEST(CsvRecordReader, AgreesWithParse) {
  // Each input brings its own read sizes: small ones take all of kReadSizes, while the large ones
  // leave out the tiniest, since one byte at a time would mean some 300000 reads.
  struct Input {
    std::string name;
    std::string content;
    std::vector<std::size_t> readSizes;
  };
  std::vector<Input> inputs;
  const std::vector<std::size_t> everyByte(std::begin(kReadSizes), std::end(kReadSizes));
  for (const auto& c : DialectCases()) inputs.push_back({c.name, c.input, everyByte});
  for (const auto& c : ErrorCases()) inputs.push_back({c.name, c.input, everyByte});
  std::string big = "id,text\r\n";
  // Each text has one more w than the last, so record ends drift across the reads. Every third
  // text holds a line break and a quoted x. An empty line follows some records: CR LF after every
  // fifth, LF after the other multiples of seven. Record 7 is thus 7,"wwwwwww" and then an empty
  // LF line.
  for (int i = 0; big.size() < 300000; ++i) {
    big += std::to_string(i) + ",\"" + std::string(static_cast<std::size_t>(i % 9000), 'w') +
           (i % 3 == 0 ? "\r\n\"\"x\"\"" : "") + "\"\r\n" +
           (i % 5 == 0   ? "\r\n"
            : i % 7 == 0 ? "\n"
                         : "");
  }
  const std::vector<std::size_t> large = {7, 4096, ReaderOptions{}.readSize};
  inputs.push_back({"large, with records across reads", big, large});
  // Both additions rely on big ending in a line break and having two fields a record: this one
  // leaves a quote open at the very end, the next has 3 fields where 2 are expected.
  inputs.push_back({"large, error at the end", big + "1,\"open", large});
  inputs.push_back({"large, field count", big + "1,2,3\n", large});
  for (const auto& input : inputs) {
    std::vector<std::size_t> wantLines;
    auto want = Parse(input.content, &wantLines, FieldCountError::kWithCounts);
    for (const std::size_t readSize : input.readSizes) {
      SCOPED_TRACE(input.name + ", reads of " + std::to_string(readSize));
      std::vector<std::size_t> gotLines;
      auto got = ReadAll(input.content, &gotLines, WithReadSize(readSize));
      // The message is built only when the check fails, and then exactly one side holds an error.
      // The conditional picks that side, since error() must not be called on one that holds a
      // value.
      ASSERT_EQ(got.has_value(), want.has_value()) << (got ? want.error() : got.error());
      if (!want) {
        EXPECT_EQ(got.error(), want.error());
        continue;
      }
      EXPECT_EQ(*got, *want);
      EXPECT_EQ(gotLines, wantLines);
    }
  }
}

// A column table as plain strings: column c, then record r.
struct Table {
  std::vector<std::vector<std::string>> columns;
  std::vector<std::size_t> lines;
  std::size_t fields = 0;
  bool operator==(const Table&) const = default;
};

// Copies each text out of its arena, so the result stays usable after the ColumnTable is refilled
// by the next read.
Table Plain(const ColumnTable& table) {
  Table plain{{}, table.lines, table.fields};
  for (const textarena::Arena& column : table.columns) {
    auto& texts = plain.columns.emplace_back();
    for (std::size_t r = 0; r < column.size(); ++r) texts.emplace_back(column[r]);
  }
  return plain;
}

// The same table as RecordReader's Next(fields, table) gives it, record by
// record (`fields` is the first record's), or the first error.
std::expected<Table, std::string> StreamColumns(const std::string& input,
                                                std::span<const std::size_t> fields,
                                                std::size_t readSize) {
  const int fd = TemporaryFile(input);
  RecordReader reader(fd, "input", WithReadSize(readSize));
  // One column per asked field from the start, so an input without records still gives that many
  // empty columns, as ParseColumns does.
  Table all{std::vector<std::vector<std::string>>(fields.size()), {}, 0};
  ColumnTable one;
  for (;;) {
    auto more = reader.Next(fields, one);
    if (!more) {
      close(fd);
      return std::unexpected(more.error());
    }
    if (!*more) break;
    const Table record = Plain(one);
    for (std::size_t c = 0; c < fields.size(); ++c) all.columns[c].push_back(record.columns[c][0]);
    // Empty lines mark the first record, so this test has to come before the push that follows.
    if (all.lines.empty()) all.fields = record.fields;
    all.lines.push_back(record.lines.at(0));
  }
  close(fd);
  return all;
}

// ParseColumns keeps the asked fields of Parse's records (an empty text where
// a record has no such field), with Parse's lines and errors, both forms; the
// streaming reader's Next(fields, table) gives the same, record by record.
TEST(CsvParseColumns, AgreesWithParse) {
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const auto& c : DialectCases()) inputs.emplace_back(c.name, c.input);
  for (const auto& c : ErrorCases()) inputs.emplace_back(c.name, c.input);
  // The first field is an opening quote, two doubled quotes, an a, another doubled quote and the
  // closing quote, which reads as ""a"; the second reads as a single quote.
  inputs.emplace_back("quotes doubled at a piece's ends", "\"\"\"\"\"a\"\"\",\"\"\"\"\n");
  // No field, the first alone, the first two in swapped order, and a third that many rows lack,
  // which must come out as empty texts.
  const std::vector<std::vector<std::size_t>> asked = {{}, {0}, {1, 0}, {2}};
  for (const auto& [name, content] : inputs) {
    for (const FieldCountError form : {FieldCountError::kPlain, FieldCountError::kWithCounts}) {
      std::vector<std::size_t> wantLines;
      auto want = Parse(content, &wantLines, form);
      for (const auto& fields : asked) {
        SCOPED_TRACE(name + ", " + std::to_string(fields.size()) + " fields asked");
        auto got = ParseColumns(content, fields, form);
        ASSERT_EQ(got.has_value(), want.has_value()) << (got ? want.error() : got.error());
        if (!want) {
          EXPECT_EQ(got.error(), want.error());
          continue;
        }
        EXPECT_EQ(got->lines, wantLines);
        EXPECT_EQ(got->fields, want->empty() ? 0 : want->front().size());
        ASSERT_EQ(got->columns.size(), fields.size());
        for (std::size_t c = 0; c < fields.size(); ++c) {
          ASSERT_EQ(got->columns[c].size(), want->size());
          for (std::size_t r = 0; r < want->size(); ++r) {
            const Record& record = (*want)[r];
            // Column c stands for field fields[c]: with {1, 0} asked, column 0 holds each record's
            // second field.
            EXPECT_EQ(got->columns[c][r], fields[c] < record.size() ? record[fields[c]] : "");
          }
        }
      }
      // The reader has only the form with counts, so its texts for ragged records could not match
      // the plain ones.
      if (form != FieldCountError::kWithCounts) continue;
      for (const auto& fields : asked) {
        auto table = ParseColumns(content, fields, form);
        for (const std::size_t readSize : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
          SCOPED_TRACE(name + ", streamed in reads of " + std::to_string(readSize));
          auto streamed = StreamColumns(content, fields, readSize);
          ASSERT_EQ(streamed.has_value(), table.has_value());
          if (table) {
            EXPECT_EQ(*streamed, Plain(*table));
          } else {
            EXPECT_EQ(streamed.error(), table.error());
          }
        }
      }
    }
  }
}

// Asked to, the reader skips a UTF-8 byte-order mark, which otherwise lands
// in the first field (and makes a quoted first field a parse error); it
// shows every piece read to the inspector, whose error ends the reading.
TEST(CsvRecordReader, SkipsAByteOrderMarkAndShowsWhatItReads) {
  const std::string bom = "\xEF\xBB\xBF";
  std::vector<std::size_t> lines;
  ReaderOptions skip;
  skip.skipByteOrderMark = true;
  const struct {
    const char* name;
    std::string input;
    Records want;
  } cases[] = {
      {"plain header", bom + "id,text\n1,x\n", {{"id", "text"}, {"1", "x"}}},
      {"quoted header", bom + "\"id\",text\n", {{"id", "text"}}},
      {"only the mark", bom, {}},
      {"a mark later is text", "a\n" + bom + "b\n", {{"a"}, {bom + "b"}}},
  };
  for (const auto& c : cases) {
    for (const std::size_t readSize : kReadSizes) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(readSize));
      auto got = ReadAll(c.input, &lines, WithReadSize(readSize, skip));
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
  auto kept = ReadAll(bom + "id,text\n", &lines);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->front().front(), bom + "id");

  std::string seen;
  ReaderOptions inspected;
  // Searches all the input seen so far, not just the new piece. ReadAll works on copies of this
  // function, but they all refer to the same string, which must outlive the reader.
  inspected.inspect = [&seen](std::string_view bytes) -> std::expected<void, std::string> {
    seen.append(bytes);
    if (seen.find('!') != std::string::npos) return std::unexpected("a bang");
    return {};
  };
  // Longer than three default reads of 65536 bytes, so the input arrives in several pieces, and
  // seen shows that they came complete, in order and once each.
  const std::string big(200000, 'x');
  auto whole = ReadAll("a,b\n" + big + ",y\n", &lines, inspected);
  ASSERT_TRUE(whole);
  EXPECT_EQ(seen, "a,b\n" + big + ",y\n");
  seen.clear();
  auto stopped = ReadAll("a,b\nc!,d\n", &lines, inspected);
  ASSERT_FALSE(stopped);
  // The inspector's text comes through as it is, without the "read input: " that starts the text
  // of a failed read.
  EXPECT_EQ(stopped.error(), "a bang");
}

// A written field reads back as itself, beside a neighbour, in every
// position of a record; only fields that need it are quoted.
TEST(CsvQuoteField, ReadsBackUnchanged) {
  struct Case {
    std::string field;
    std::string written;
  };
  // The last row shows why a CR needs quotes: unquoted at the end of the file it would be the
  // dropped final byte, while in quotes the closing quote comes after it.
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {" spaced ", " spaced "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"a\rb", "\"a\rb\""},
      {"trailing cr\r", "\"trailing cr\r\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(QuoteField(c.field), c.written);
    for (const bool first : {true, false}) {
      // In second place no line break follows, so the field also has to end correctly at the end
      // of the file. An empty field there gives "x,", which still parses as two fields.
      const std::string line = first ? QuoteField(c.field) + ",x\n" : "x," + QuoteField(c.field);
      auto parsed = Parse(line);
      ASSERT_TRUE(parsed) << parsed.error();
      ASSERT_EQ(parsed->size(), 1u);
      EXPECT_EQ((*parsed)[0][first ? 0 : 1], c.field);
    }
  }
}

}  // namespace
}  // namespace csv

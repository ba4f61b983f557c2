#include "base/csv/csv.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "base/fileio/fileio.h"

namespace csv {
namespace {

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kQuoteError = "extraneous or missing \" in quoted-field";

// Removes every CR that stands before an LF, and a CR that is the last byte.
void NormaliseLineEnds(std::string& s) {
  const char* first = static_cast<const char*>(std::memchr(s.data(), '\r', s.size()));
  if (first == nullptr) return;
  std::size_t out = static_cast<std::size_t>(first - s.data());
  const std::size_t n = s.size();
  for (std::size_t in = out; in < n; ++in) {
    char c = s[in];
    if (c == '\r' && (in + 1 == n || s[in + 1] == '\n')) continue;
    s[out++] = c;
  }
  s.resize(out);
}

// The first byte at or after `from` that is a comma, a line feed or a double
// quote, or `n` when there is none. Eight bytes at a time: a byte equal to c
// is a zero byte of word ^ (c * 0x01...01), and (x - 0x01...01) & ~x & 0x80...80
// marks the lowest zero byte of x exactly (a borrow may only mark bytes above
// it), which is the one wanted.
std::size_t FindSpecial(const char* data, std::size_t from, std::size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = from;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    const uint64_t comma = word ^ (kOnes * ',');
    const uint64_t lineFeed = word ^ (kOnes * '\n');
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t hits =
        ((comma - kOnes) & ~comma) | ((lineFeed - kOnes) & ~lineFeed) | ((quote - kOnes) & ~quote);
    if ((hits & kHighs) != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(hits & kHighs) / 8);
      } else {
        break;  // the bytewise loop below finds it
      }
    }
  }
  for (; i < n; ++i) {
    const char c = data[i];
    if (c == ',' || c == '\n' || c == '"') return i;
  }
  return n;
}

std::string WrongFieldCount(std::size_t line, std::size_t expected, std::size_t found,
                            FieldCountError form) {
  std::string text = "record on line " + std::to_string(line) + ": wrong number of fields";
  if (form == FieldCountError::kWithCounts) {
    text += " (expected " + std::to_string(expected) + ", found " + std::to_string(found) + ")";
  }
  return text;
}

// Builds whole records (every field a std::string).
class RecordSink {
 public:
  explicit RecordSink(std::vector<Record>& records) : records_(records) {}
  void BeginRecord(std::size_t expectedFields) {
    record_ = &records_.emplace_back();
    if (expectedFields > 0) record_->reserve(expectedFields);
  }
  void BeginField(std::size_t) { field_ = &record_->emplace_back(); }
  void Append(std::string_view piece) { field_->append(piece); }
  void EndField() {}
  void EndRecord(std::size_t, std::size_t) {}

 private:
  std::vector<Record>& records_;
  Record* record_ = nullptr;
  std::string* field_ = nullptr;
};

// Copies the asked fields of every record into arenas, one per field, and
// skips the others.
class ColumnSink {
 public:
  ColumnSink(std::span<const std::size_t> fields, ColumnTable& table, std::size_t bytes)
      : fields_(fields), table_(table) {
    table_.columns.resize(fields.size());
    // The first asked field (a document's text) takes most of the bytes:
    // its arena gets room for all of them at once.
    if (!fields.empty()) table_.columns[0].Reserve(bytes);
  }
  void BeginRecord(std::size_t) {}
  void BeginField(std::size_t field) {
    into_ = nullptr;
    for (std::size_t c = 0; c < fields_.size(); ++c) {
      if (fields_[c] == field) into_ = &table_.columns[c];
    }
  }
  void Append(std::string_view piece) {
    if (into_ != nullptr) into_->Append(piece);
  }
  void EndField() {
    if (into_ != nullptr) into_->EndText();
  }
  // A record without an asked field gets an empty text for it.
  void EndRecord(std::size_t fields, std::size_t line) {
    for (std::size_t c = 0; c < fields_.size(); ++c) {
      if (fields_[c] >= fields) table_.columns[c].EndText();
    }
    if (table_.lines.empty()) table_.fields = fields;
    table_.lines.push_back(line);
  }

 private:
  std::span<const std::size_t> fields_;
  ColumnTable& table_;
  textarena::Arena* into_ = nullptr;
};

class Parser {
 public:
  Parser(std::string_view data, std::vector<std::size_t>* recordLines, std::size_t firstLine = 1,
         FieldCountError fieldCountError = FieldCountError::kPlain)
      : data_(data),
        recordLines_(recordLines),
        line_(firstLine),
        recordLine_(firstLine),
        fieldCountError_(fieldCountError) {}

  // Reads every record into `sink`.
  template <typename Sink>
  std::expected<void, std::string> Run(Sink& sink) {
    std::size_t expectedFields = 0;
    bool first = true;
    const std::size_t n = data_.size();
    while (pos_ < n) {
      if (data_[pos_] == '\n') {  // an empty line
        NewLine(pos_ + 1);
        ++pos_;
        continue;
      }
      recordLine_ = line_;
      sink.BeginRecord(expectedFields);
      std::size_t fields = 0;
      if (!ReadRecord(sink, fields)) return std::unexpected(std::move(error_));
      if (first) {
        expectedFields = fields;
        first = false;
      } else if (fields != expectedFields) {
        return std::unexpected(
            WrongFieldCount(recordLine_, expectedFields, fields, fieldCountError_));
      }
      sink.EndRecord(fields, recordLine_);
      ++records_;
      lastFields_ = fields;
      if (recordLines_ != nullptr) recordLines_->push_back(recordLine_);
    }
    return {};
  }

  // The records Run read, and the last one's number of fields.
  std::size_t records() const { return records_; }
  std::size_t lastFields() const { return lastFields_; }

  std::expected<std::vector<Record>, std::string> Run() {
    std::vector<Record> records;
    RecordSink sink(records);
    if (auto read = Run(sink); !read) return std::unexpected(std::move(read.error()));
    return records;
  }

 private:
  void NewLine(std::size_t start) {
    ++line_;
    lineStart_ = start;
  }

  // Column (from 1) of byte `at` on the current line.
  std::size_t Column(std::size_t at) const { return at - lineStart_ + 1; }

  bool Fail(std::size_t line, std::size_t column, std::string_view what) {
    std::string text;
    if (recordLine_ != line) text = "record on line " + std::to_string(recordLine_) + "; ";
    text +=
        "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    text += what;
    error_ = std::move(text);
    return false;
  }

  // Reads one record starting at pos_ (not at an empty line), counting its
  // fields. Leaves pos_ after its line feed, or at the end of the data.
  template <typename Sink>
  bool ReadRecord(Sink& sink, std::size_t& fields) {
    const std::size_t n = data_.size();
    for (;;) {
      sink.BeginField(fields++);
      if (pos_ < n && data_[pos_] == '"') {
        if (!ReadQuoted(sink)) return false;
      } else {
        const std::size_t start = pos_;
        pos_ = FindSpecial(data_.data(), pos_, n);
        if (pos_ < n && data_[pos_] == '"') return Fail(line_, Column(pos_), kBareQuote);
        sink.Append(data_.substr(start, pos_ - start));
      }
      sink.EndField();
      if (pos_ >= n) return true;
      if (data_[pos_] == '\n') {
        ++pos_;
        NewLine(pos_);
        return true;
      }
      ++pos_;  // the comma
    }
  }

  // Reads a quoted field whose opening quote is at pos_.
  template <typename Sink>
  bool ReadQuoted(Sink& sink) {
    const std::size_t n = data_.size();
    ++pos_;
    for (;;) {
      std::size_t quote = data_.find('"', pos_);
      std::size_t end = quote == std::string_view::npos ? n : quote;
      // Track the line breaks that the field's text spans.
      for (std::size_t at = pos_; at < end;) {
        const void* nl = std::memchr(data_.data() + at, '\n', end - at);
        if (nl == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(nl) - data_.data()) + 1;
        NewLine(at);
      }
      if (quote == std::string_view::npos) return FailAtEnd();
      if (quote + 1 < n && data_[quote + 1] == '"') {
        // The doubled quote's first half ends the piece: one quote is kept.
        sink.Append(data_.substr(pos_, end + 1 - pos_));
        pos_ = quote + 2;
        continue;
      }
      sink.Append(data_.substr(pos_, end - pos_));
      pos_ = quote + 1;
      if (pos_ == n || data_[pos_] == ',' || data_[pos_] == '\n') return true;
      return Fail(line_, Column(quote), kQuoteError);
    }
  }

  // A quoted field still open at the end of the data: reported on the last
  // line, one column past its last byte (its line feed counting as a byte).
  bool FailAtEnd() {
    const std::size_t n = data_.size();
    std::size_t line = line_;
    std::size_t start = lineStart_;
    if (start == n && n > 0) {  // the data ends with a line feed
      --line;
      std::size_t prev = data_.rfind('\n', n - 2);
      start = prev == std::string_view::npos ? 0 : prev + 1;
    }
    return Fail(line, n - start + 1, kQuoteError);
  }

  std::string_view data_;
  std::vector<std::size_t>* recordLines_;
  std::size_t pos_ = 0;
  std::size_t line_;
  std::size_t lineStart_ = 0;
  std::size_t recordLine_;
  FieldCountError fieldCountError_;
  std::string error_;
  std::size_t records_ = 0;
  std::size_t lastFields_ = 0;
};

}  // namespace

std::expected<ColumnTable, std::string> ParseColumns(std::string content,
                                                     std::span<const std::size_t> fields,
                                                     FieldCountError fieldCountError) {
  NormaliseLineEnds(content);
  ColumnTable table;
  ColumnSink sink(fields, table, content.size());
  if (auto read = Parser(content, nullptr, 1, fieldCountError).Run(sink); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return table;
}

std::expected<std::vector<Record>, std::string> Parse(std::string content,
                                                      std::vector<std::size_t>* recordLines,
                                                      FieldCountError fieldCountError) {
  if (recordLines != nullptr) recordLines->clear();
  NormaliseLineEnds(content);
  return Parser(content, recordLines, 1, fieldCountError).Run();
}

RecordReader::RecordReader(int fd, std::string name, ReaderOptions options)
    : fd_(fd), name_(std::move(name)), options_(std::move(options)) {}

std::expected<bool, std::string> RecordReader::Fill() {
  if (pos_ > 0) {  // keep only what is not consumed yet
    buffer_.erase(0, pos_);
    scanned_ -= pos_;
    pos_ = 0;
  }
  const std::size_t chunk = std::max<std::size_t>(options_.readSize, 1);
  const std::size_t old = buffer_.size();
  buffer_.resize(old + chunk);
  for (;;) {
    const ssize_t got = read(fd_, buffer_.data() + old, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      buffer_.resize(old);
      return std::unexpected(fileio::OpError("read", name_, err));
    }
    buffer_.resize(old + static_cast<std::size_t>(got));
    if (got == 0) eof_ = true;
    if (got > 0 && options_.inspect) {
      auto seen = options_.inspect(std::string_view(buffer_).substr(old));
      if (!seen) return std::unexpected(std::move(seen.error()));
    }
    return got > 0;
  }
}

std::expected<bool, std::string> RecordReader::Next(Record& record, std::size_t& line) {
  std::vector<Record> records;
  RecordSink sink(records);
  auto more = Read(sink, line);
  if (more && *more) record = std::move(records.back());
  return more;
}

std::expected<bool, std::string> RecordReader::Next(std::span<const std::size_t> fields,
                                                    ColumnTable& table) {
  for (textarena::Arena& column : table.columns) column.Clear();
  table.lines.clear();
  table.fields = 0;
  ColumnSink sink(fields, table, 0);
  std::size_t line = 0;
  return Read(sink, line);
}

template <typename Sink>
std::expected<bool, std::string> RecordReader::Read(Sink& sink, std::size_t& line) {
  if (first_ && options_.skipByteOrderMark) {
    while (buffer_.size() - pos_ < 3 && !eof_) {
      auto more = Fill();
      if (!more) return std::unexpected(std::move(more.error()));
    }
    if (std::string_view(buffer_).substr(pos_).starts_with("\xEF\xBB\xBF")) pos_ += 3;
    options_.skipByteOrderMark = false;
  }
  // Skip empty lines (LF or CR LF alone); a CR that is the last byte is dropped.
  for (;;) {
    if (buffer_.size() - pos_ < 2 && !eof_) {
      auto more = Fill();
      if (!more) return std::unexpected(std::move(more.error()));
      continue;
    }
    if (pos_ == buffer_.size()) return false;
    if (buffer_[pos_] == '\n') {
      ++pos_;
      ++line_;
    } else if (buffer_[pos_] == '\r' && pos_ + 1 < buffer_.size() && buffer_[pos_ + 1] == '\n') {
      pos_ += 2;
      ++line_;
    } else if (buffer_[pos_] == '\r' && pos_ + 1 == buffer_.size() && eof_) {
      ++pos_;
    } else {
      break;
    }
  }
  // The record runs to the first line feed outside quotes, or to the end.
  scanned_ = pos_;
  bool inQuotes = false;
  std::size_t end = std::string::npos;
  for (;;) {
    for (; scanned_ < buffer_.size(); ++scanned_) {
      const char c = buffer_[scanned_];
      if (c == '"') {
        inQuotes = !inQuotes;
      } else if (c == '\n' && !inQuotes) {
        end = scanned_ + 1;
        break;
      }
    }
    if (end != std::string::npos) break;
    if (eof_) {
      end = buffer_.size();
      break;
    }
    auto more = Fill();
    if (!more) return std::unexpected(std::move(more.error()));
  }
  std::string chunk = buffer_.substr(pos_, end - pos_);
  const std::size_t lineFeeds =
      static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
  pos_ = end;
  NormaliseLineEnds(chunk);
  Parser parser(chunk, nullptr, line_);
  if (auto read = parser.Run(sink); !read) return std::unexpected(std::move(read.error()));
  line = line_;
  line_ += lineFeeds;
  if (parser.records() == 0) return Read(sink, line);  // only a dropped CR was left
  const std::size_t fields = parser.lastFields();
  if (first_) {
    expectedFields_ = fields;
    first_ = false;
  } else if (fields != expectedFields_) {
    return std::unexpected(
        WrongFieldCount(line, expectedFields_, fields, FieldCountError::kWithCounts));
  }
  return true;
}

std::string QuoteField(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace csv

// trainingfile/document_reader: files of documents in the training file's
// layout (a header record, the text in field 3, the label in field 4, or the
// fields of another trainingfile::Layout) and CSV dialect, read one record at a time so that files
// of any size stream through: what scoring and evaluating tools read. Of a record only its key
// (field 0), its text and, when asked for, its label (and weight) are kept, copied with
// quoting undone into blocks reused from record to record. As for the
// training file, a lone record is a data record.
//
// Every input is sniffed as it streams (csv::StreamSniffer): UTF-16 text and
// lines that end in a bare CR are refused with their cause; a UTF-8
// byte-order mark is skipped (it never reaches a field) with a note; many
// bytes that are not UTF-8 get a warning at the end of the input, naming their
// count and the likely encoding; and an error on an input whose header line
// is separated by semicolons or tabs names that separator. Notes and warnings
// go to the caller's Notice as they arise ("note: ...", "warning: ..."); the
// reader prints nothing.
#ifndef TRC_TRAININGFILE_DOCUMENT_READER_H_
#define TRC_TRAININGFILE_DOCUMENT_READER_H_

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/csv/csv.h"
#include "base/csv/sniff.h"
#include "base/trainingfile/layout.h"

namespace trainingfile {

// Receives a note or a warning about the input, one line of text.
using Notice = std::function<void(std::string_view)>;

// Sees every byte of the input, piece by piece in order, as it is read.
using ByteSink = std::function<void(std::string_view)>;

class DocumentReader {
 public:
  // Opens `path`; "-" is standard input. The error is "open <path>: ...".
  // Records must reach the label field when `needLabel`, else the text field.
  // `notice` (which may be empty) receives the notes and warnings; `bytes`
  // (which may be empty) sees the input's bytes, the byte-order mark among
  // them, as they are read (for a hash of the whole input). `layout` says
  // where the fields are (checked by CheckLayout first); its weight field is
  // read with the label.
  static std::expected<DocumentReader, std::string> Open(const std::string& path, bool needLabel,
                                                         Notice notice = {}, ByteSink bytes = {},
                                                         Layout layout = {});

  DocumentReader(DocumentReader&& other) noexcept;
  DocumentReader& operator=(DocumentReader&&) = delete;
  ~DocumentReader();

  // Reads the next data record and the line it starts on: true, or false at
  // the end. Errors name the file ("<path>: record on line 3: ...").
  std::expected<bool, std::string> Next(std::size_t& line);
  // The record's field 0, text, label and weight (empty unless `needLabel`,
  // and the weight unless the layout has a weight field), valid until the
  // next call of Next.
  std::string_view key() const { return record_.columns[column_[0]][0]; }
  std::string_view text() const { return record_.columns[column_[1]][0]; }
  std::string_view label() const { return needLabel_ ? record_.columns[column_[2]][0] : ""; }
  std::string_view weight() const {
    return needLabel_ && layout_.weight ? record_.columns[column_[3]][0] : "";
  }
  const Layout& layout() const { return layout_; }

  // Field 0 of the header record, once the first data record has been read
  // (none when the file holds a lone record).
  const std::optional<std::string>& header() const { return header_; }
  const std::string& name() const { return name_; }

 private:
  struct Sniffing {
    Sniffing(std::string name, ByteSink sink) : sniffer(std::move(name)), bytes(std::move(sink)) {}
    csv::StreamSniffer sniffer;
    ByteSink bytes;
    bool refused = false;
    bool noted = false;  // the byte-order mark's note is out
  };

  DocumentReader(int fd, bool owned, std::string name, bool needLabel, Notice notice,
                 ByteSink bytes, Layout layout);
  void Tell(const std::string& text) const;
  std::expected<bool, std::string> Read(csv::ColumnTable& record, std::size_t& line);
  std::string Explained(std::string error) const;

  int fd_;
  bool owned_;
  std::string name_;
  bool needLabel_;
  Layout layout_;
  // The distinct fields read, and where key, text, label and weight are
  // among them (two roles may share a field: field 0 is the key and may be
  // the text too).
  std::vector<std::size_t> fields_;
  std::size_t column_[4] = {0, 0, 0, 0};
  Notice notice_;
  std::unique_ptr<Sniffing> sniffing_;  // on the heap: the reader holds its address
  csv::RecordReader reader_;
  bool started_ = false;
  csv::ColumnTable record_;
  std::optional<std::string> header_;
};

}  // namespace trainingfile

#endif  // TRC_TRAININGFILE_DOCUMENT_READER_H_

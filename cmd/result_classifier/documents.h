// documents: the companion command's input files, in the training file's
// layout (a header record, the text in field 3, the label in field 4) and CSV
// dialect, read one record at a time so that files of any size stream
// through. As for the training file, a lone record is a data record.
//
// Every input is sniffed as it streams (csv::StreamSniffer): UTF-16 text and
// lines that end in a bare CR are refused with their cause; a UTF-8
// byte-order mark is skipped (it never reaches a field) with a note on
// standard error; many bytes that are not UTF-8 get a warning on standard
// error at the end of the input, naming their count and the likely encoding;
// and an error on an input whose header line is separated by semicolons or
// tabs names that separator.
#ifndef TRC_CMD_RESULT_CLASSIFIER_DOCUMENTS_H_
#define TRC_CMD_RESULT_CLASSIFIER_DOCUMENTS_H_

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "csv/csv.h"
#include "csv/sniff.h"

namespace result_classifier {

class DocumentReader {
 public:
  // Opens `path`; "-" is standard input. The error is "open <path>: ...".
  // Records must reach the label field when `needLabel`, else the text field.
  static std::expected<DocumentReader, std::string> Open(const std::string& path, bool needLabel);

  DocumentReader(DocumentReader&& other) noexcept;
  DocumentReader& operator=(DocumentReader&&) = delete;
  ~DocumentReader();

  // The next data record and the line it starts on: true, or false at the
  // end. Errors name the file ("<path>: record on line 3: ...").
  std::expected<bool, std::string> Next(csv::Record& record, std::size_t& line);

  // The header record, once the first data record has been read (none when
  // the file holds a lone record).
  const std::optional<csv::Record>& header() const { return header_; }
  const std::string& name() const { return name_; }

 private:
  struct Sniffing {
    explicit Sniffing(std::string name) : sniffer(std::move(name)) {}
    csv::StreamSniffer sniffer;
    bool refused = false;
    bool noted = false;  // the byte-order mark's note is out
  };

  DocumentReader(int fd, bool owned, std::string name, bool needLabel);
  std::expected<bool, std::string> Read(csv::Record& record, std::size_t& line);
  std::string Explained(std::string error) const;

  int fd_;
  bool owned_;
  std::string name_;
  bool needLabel_;
  std::unique_ptr<Sniffing> sniffing_;  // on the heap: the reader holds its address
  csv::RecordReader reader_;
  bool started_ = false;
  std::optional<csv::Record> header_;
};

// `field` as a CSV field of the same dialect: quoted, with quotes doubled,
// when it holds a comma, a quote or a line break, or starts with a quote.
std::string CsvField(std::string_view field);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_DOCUMENTS_H_

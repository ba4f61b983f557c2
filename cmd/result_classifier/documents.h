// documents: the companion command's input files, in the training file's
// layout (a header record, the text in field 3, the label in field 4) and CSV
// dialect, read one record at a time so that files of any size stream
// through. As for the training file, a lone record is a data record.
#ifndef TRC_CMD_RESULT_CLASSIFIER_DOCUMENTS_H_
#define TRC_CMD_RESULT_CLASSIFIER_DOCUMENTS_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "csv/csv.h"

namespace result_classifier {

class DocumentReader {
 public:
  // Opens `path`; "-" is standard input. The error is "open <path>: ...".
  static std::expected<DocumentReader, std::string> Open(const std::string& path);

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
  DocumentReader(int fd, bool owned, std::string name);

  int fd_;
  bool owned_;
  std::string name_;
  csv::RecordReader reader_;
  bool started_ = false;
  std::optional<csv::Record> header_;
};

// `field` as a CSV field of the same dialect: quoted, with quotes doubled,
// when it holds a comma, a quote or a line break, or starts with a quote.
std::string CsvField(std::string_view field);

}  // namespace result_classifier

#endif  // TRC_CMD_RESULT_CLASSIFIER_DOCUMENTS_H_

/*
 * Streams CSV documents from a file or standard input, and quotes fields for CSV output. Open
 * yields a reader that closes its descriptor when destroyed, unless it is standard input. The
 * first call of Next looks one record ahead to tell a header from a lone record; later calls read
 * straight on.
 */
#include "result_classifier/documents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fileio/fileio.h"

namespace result_classifier {

DocumentReader::DocumentReader(int fd, bool owned, std::string name)
    : fd_(fd), owned_(owned), name_(std::move(name)), reader_(fd, name_) {}

// The source is left with -1, so its destructor does not close the descriptor that this reader now
// holds.
DocumentReader::DocumentReader(DocumentReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_),
      name_(std::move(other.name_)),
      reader_(std::move(other.reader_)),
      started_(other.started_),
      header_(std::move(other.header_)) {}

DocumentReader::~DocumentReader() {
  if (owned_ && fd_ >= 0) close(fd_);
}

std::expected<DocumentReader, std::string> DocumentReader::Open(const std::string& path) {
  if (path == "-") return DocumentReader(STDIN_FILENO, false, "standard input");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fileio::OpError("open", path, errno));
  return DocumentReader(fd, true, path);
}

std::expected<bool, std::string> DocumentReader::Next(csv::Record& record, std::size_t& line) {
  auto next = [&](csv::Record& r, std::size_t& l) -> std::expected<bool, std::string> {
    auto more = reader_.Next(r, l);
    if (!more) return std::unexpected(name_ + ": " + more.error());
    return more;
  };
  if (started_) return next(record, line);
  started_ = true;
  // Held back until a second record shows it to be a header; at the end of the input header_ stays
  // empty and it goes out as data.
  csv::Record first;
  std::size_t firstLine = 0;
  auto more = next(first, firstLine);
  if (!more || !*more) return more;
  more = next(record, line);
  if (!more) return more;
  if (*more) {
    header_ = std::move(first);
    return true;
  }
  record = std::move(first);  // a lone record is a data record
  line = firstLine;
  return true;
}

std::string CsvField(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (const char c : field) {
    // Doubles an inner quote: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace result_classifier

#include "base/trainingfile/document_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <utility>

#include "base/fileio/fileio.h"
#include "base/trainingfile/layout.h"

namespace trainingfile {
namespace {

template <typename Sniffing>
csv::ReaderOptions Sniffed(Sniffing* sniffing) {
  csv::ReaderOptions options;
  options.skipByteOrderMark = true;
  options.inspect = [sniffing](std::string_view bytes) -> std::expected<void, std::string> {
    if (sniffing->bytes) sniffing->bytes(bytes);
    if (auto finding = sniffing->sniffer.Feed(bytes)) {
      sniffing->refused = true;
      return std::unexpected(std::move(finding->message));
    }
    return {};
  };
  return options;
}

}  // namespace

DocumentReader::DocumentReader(int fd, bool owned, std::string name, bool needLabel, Notice notice,
                               ByteSink bytes)
    : fd_(fd),
      owned_(owned),
      name_(std::move(name)),
      needLabel_(needLabel),
      notice_(std::move(notice)),
      sniffing_(std::make_unique<Sniffing>(name_, std::move(bytes))),
      reader_(fd, name_, Sniffed(sniffing_.get())) {}

DocumentReader::DocumentReader(DocumentReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_),
      name_(std::move(other.name_)),
      needLabel_(other.needLabel_),
      notice_(std::move(other.notice_)),
      sniffing_(std::move(other.sniffing_)),
      reader_(std::move(other.reader_)),
      started_(other.started_),
      record_(std::move(other.record_)),
      header_(std::move(other.header_)) {}

DocumentReader::~DocumentReader() {
  if (owned_ && fd_ >= 0) close(fd_);
}

std::expected<DocumentReader, std::string> DocumentReader::Open(const std::string& path,
                                                                bool needLabel, Notice notice,
                                                                ByteSink bytes) {
  if (path == "-") {
    return DocumentReader(STDIN_FILENO, false, "standard input", needLabel, std::move(notice),
                          std::move(bytes));
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fileio::OpError("open", path, errno));
  return DocumentReader(fd, true, path, needLabel, std::move(notice), std::move(bytes));
}

void DocumentReader::Tell(const std::string& text) const {
  if (notice_) notice_(text);
}

// An error with what the sniffer makes of the header line's separators.
std::string DocumentReader::Explained(std::string error) const {
  if (auto separators = sniffing_->sniffer.Separators()) error += "; " + separators->message;
  return error;
}

std::expected<bool, std::string> DocumentReader::Read(csv::ColumnTable& record, std::size_t& line) {
  static constexpr std::size_t kWithLabel[] = {0, kTextField, kLabelField};
  const std::span<const std::size_t> fields(kWithLabel, needLabel_ ? 3 : 2);
  auto more = reader_.Next(fields, record);
  if (more && *more) line = record.lines[0];
  if (!sniffing_->noted && sniffing_->sniffer.byteOrderMark()) {
    sniffing_->noted = true;
    Tell("note: " + name_ + " starts with a UTF-8 byte-order mark; it was skipped");
  }
  if (!more) {
    if (sniffing_->refused) return std::unexpected(std::move(more.error()));
    return std::unexpected(Explained(name_ + ": " + more.error()));
  }
  if (!*more) {
    if (auto finding = sniffing_->sniffer.Finish()) Tell("warning: " + finding->message);
  }
  return more;
}

std::expected<bool, std::string> DocumentReader::Next(std::size_t& line) {
  if (started_) return Read(record_, line);
  started_ = true;
  csv::ColumnTable first;
  std::size_t firstLine = 0;
  auto more = Read(first, firstLine);
  if (!more || !*more) return more;
  more = Read(record_, line);
  if (!more) return more;
  if (*more) {
    header_ = std::string(first.columns[0][0]);
  } else {
    record_ = std::move(first);  // a lone record is a data record
    line = firstLine;
  }
  const std::size_t needed = needLabel_ ? kLabelField : kTextField;
  if (record_.fields <= needed) {
    return std::unexpected(Explained(TooFewFields(name_, record_.fields, needLabel_)));
  }
  return true;
}

}  // namespace trainingfile

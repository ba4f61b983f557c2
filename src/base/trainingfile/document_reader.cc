/*
 * Streams a CSV input as documents, copying out just the fields that are asked for. Open checks
 * the layout and opens the input, the constructor works out the distinct fields, and Next gets its
 * records through Read from the csv reader. While that reader runs, its inspect hook passes the
 * bytes to the caller's sink and to the sniffer; hook and Read share their findings in the
 * Sniffing object. The first Next reads two records, as only a second one shows that the first was
 * a header.
 */
#include "base/trainingfile/document_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fileio/fileio.h"
#include "base/trainingfile/layout.h"

namespace trainingfile {
namespace {

// A template because Sniffing is a private type of DocumentReader, which this function could not
// name. The hook keeps the bare pointer, so the object must outlive the reader and stay at its
// address.
template <typename Sniffing>
csv::ReaderOptions Sniffed(Sniffing* sniffing) {
  csv::ReaderOptions options;
  options.skipByteOrderMark = true;
  options.inspect = [sniffing](std::string_view bytes) -> std::expected<void, std::string> {
    // The sink comes first, so it also gets the piece that the sniffer then refuses.
    if (sniffing->bytes) sniffing->bytes(bytes);
    if (auto finding = sniffing->sniffer.Feed(bytes)) {
      // Lets Read tell this refusal from a parse error, since both reach it as the reader's error.
      sniffing->refused = true;
      return std::unexpected(std::move(finding->message));
    }
    return {};
  };
  return options;
}

}  // namespace

DocumentReader::DocumentReader(int fd, bool owned, std::string name, bool needLabel, Notice notice,
                               ByteSink bytes, Layout layout)
    : fd_(fd),
      owned_(owned),
      name_(std::move(name)),
      needLabel_(needLabel),
      layout_(layout),
      notice_(std::move(notice)),
      sniffing_(std::make_unique<Sniffing>(name_, std::move(bytes))),
      reader_(fd, name_, Sniffed(sniffing_.get())) {
  // Key, text, label, weight: the roles read, each field once.
  std::vector<std::size_t> roles = {0, layout_.text};
  // Without the label, column_[2] and column_[3] stay 0, and label() and weight() return ""
  // without using them.
  if (needLabel_) {
    roles.push_back(layout_.label);
    if (layout_.weight) roles.push_back(*layout_.weight);
  }
  for (std::size_t role = 0; role < roles.size(); ++role) {
    // With text 0, label 2 and weight 1 the roles are {0, 0, 2, 1}, which gives fields_ {0, 2, 1}
    // and column_ {0, 0, 1, 2}.
    std::size_t c = 0;
    while (c < fields_.size() && fields_[c] != roles[role]) ++c;
    if (c == fields_.size()) fields_.push_back(roles[role]);
    column_[role] = c;
  }
}

// The source's fd_ becomes -1 so that the descriptor is closed once. The hook's pointer stays
// good, as moving the unique_ptr does not move the Sniffing object.
DocumentReader::DocumentReader(DocumentReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_),
      name_(std::move(other.name_)),
      needLabel_(other.needLabel_),
      layout_(other.layout_),
      fields_(std::move(other.fields_)),
      column_{other.column_[0], other.column_[1], other.column_[2], other.column_[3]},
      notice_(std::move(other.notice_)),
      sniffing_(std::move(other.sniffing_)),
      reader_(std::move(other.reader_)),
      started_(other.started_),
      record_(std::move(other.record_)),
      header_(std::move(other.header_)) {}

DocumentReader::~DocumentReader() {
  // Standard input is not owned and stays open.
  if (owned_ && fd_ >= 0) close(fd_);
}

std::expected<DocumentReader, std::string> DocumentReader::Open(const std::string& path,
                                                                bool needLabel, Notice notice,
                                                                ByteSink bytes, Layout layout) {
  if (auto checked = CheckLayout(layout); !checked) return std::unexpected(checked.error());
  if (path == "-") {
    return DocumentReader(STDIN_FILENO, false, "standard input", needLabel, std::move(notice),
                          std::move(bytes), layout);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fileio::OpError("open", path, errno));
  return DocumentReader(fd, true, path, needLabel, std::move(notice), std::move(bytes), layout);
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
  auto more = reader_.Next(fields_, record);
  if (more && *more) line = record.lines[0];
  // Asked after the read, when the first bytes have passed the sniffer, and before the error
  // return, so the note goes out even if that read failed.
  if (!sniffing_->noted && sniffing_->sniffer.byteOrderMark()) {
    sniffing_->noted = true;
    Tell("note: " + name_ + " starts with a UTF-8 byte-order mark; it was skipped");
  }
  if (!more) {
    // A refusal is passed on in the sniffer's own words; a parse error gets the input's name and
    // the hint about separators.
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
  // A second record exists, so the first was the header, of which only field 0 is kept.
  if (*more) {
    header_ = std::string(first.columns[column_[0]][0]);
  } else {
    record_ = std::move(first);  // a lone record is a data record
    line = firstLine;
  }
  // Checked on the first data record only: the csv reader refuses a later record whose number of
  // fields differs.
  if (record_.fields < FieldsNeeded(layout_, needLabel_)) {
    return std::unexpected(Explained(TooFewFields(name_, record_.fields, layout_, needLabel_)));
  }
  // True even when the second read found the end, because the lone record is still to be
  // delivered; the next call then reports the end.
  return true;
}

}  // namespace trainingfile

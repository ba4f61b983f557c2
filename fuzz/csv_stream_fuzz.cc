// csv_stream_fuzz: the streaming csv::RecordReader against the whole-file
// csv::Parse on arbitrary bytes. The first byte chooses how the reader reads:
// its low five bits the size of each read (1 to 32 bytes, or the reader's own
// size when all five are set), its top bit whether it skips a UTF-8
// byte-order mark; the rest is the input, read from a memory file. The reader
// must never crash, and must give what Parse gives with
// FieldCountError::kWithCounts for the input (less a leading byte-order mark
// when it skips one): the same records, each starting on the same line, or
// the same error text. Its inspector must see the input in pieces no larger
// than a read, all of it when the reading succeeds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/csv/csv.h"
#include "fuzz_check.h"

namespace {

// A descriptor reading `input` from its start.
int MemoryFile(std::string_view input) {
  const int fd = memfd_create("csv_stream_fuzz", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "memfd_create failed");
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t wrote = write(fd, input.data() + done, input.size() - done);
    FUZZ_CHECK(wrote > 0, "write to the memory file failed");
    done += static_cast<std::size_t>(wrote);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t how = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  csv::ReaderOptions options;
  if ((how & 0x1F) != 0x1F) options.readSize = (how & 0x1F) + 1u;
  options.skipByteOrderMark = (how & 0x80) != 0;
  const std::size_t readSize = options.readSize;
  std::string seen;
  bool pieceTooLarge = false;
  options.inspect = [&seen, &pieceTooLarge,
                     readSize](std::string_view piece) -> std::expected<void, std::string> {
    pieceTooLarge = pieceTooLarge || piece.empty() || piece.size() > readSize;
    seen.append(piece);
    return {};
  };

  std::string_view content = input;
  if (options.skipByteOrderMark && content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::vector<std::size_t> wantLines;
  const auto want = csv::Parse(std::string(content), &wantLines, csv::FieldCountError::kWithCounts);

  const int fd = MemoryFile(input);
  csv::RecordReader reader(fd, "input", std::move(options));
  std::vector<csv::Record> records;
  std::vector<std::size_t> lines;
  std::expected<bool, std::string> more = true;
  while (more && *more) {
    csv::Record record;
    std::size_t line = 0;
    more = reader.Next(record, line);
    if (more && *more) {
      records.push_back(std::move(record));
      lines.push_back(line);
    }
  }
  close(fd);

  FUZZ_CHECK(!pieceTooLarge, "an inspected piece is empty or larger than a read of %zu", readSize);
  if (!want) {
    FUZZ_CHECK(!more, "Parse fails (%s), the reader reads %zu records", want.error().c_str(),
               records.size());
    FUZZ_CHECK(more.error() == want.error(), "the reader's error: %s\nParse's error: %s",
               more.error().c_str(), want.error().c_str());
    return 0;
  }
  FUZZ_CHECK(more.has_value(), "Parse reads %zu records, the reader fails: %s", want->size(),
             more.error().c_str());
  FUZZ_CHECK(records.size() == want->size(), "the reader reads %zu records, Parse %zu",
             records.size(), want->size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    FUZZ_CHECK(records[i] == (*want)[i], "record %zu differs", i);
    FUZZ_CHECK(lines[i] == wantLines[i], "record %zu: line %zu, Parse says %zu", i, lines[i],
               wantLines[i]);
  }
  FUZZ_CHECK(seen == input, "the inspector saw %zu of %zu bytes", seen.size(), input.size());
  return 0;
}

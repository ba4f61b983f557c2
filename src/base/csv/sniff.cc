/*
 * Looks at raw bytes for signs that a file is not UTF-8 text separated by commas, and words each
 * sign as a Finding with advice. SniffTrainingFile sees the whole content and returns all it
 * finds. StreamSniffer gets the input in pieces, in order: Feed returns a finding at once for
 * UTF-16 marks, NUL bytes and bare CRs, while invalid UTF-8 is only counted until Finish weighs
 * it, and Separators judges the first line kept so far. Both ways share the helpers, so their
 * texts agree.
 */
#include "base/csv/sniff.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "base/unicode/utf8.h"

namespace csv {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Bounds the memory a StreamSniffer spends on an input whose first line never ends.
constexpr std::size_t kFirstLineKept = 1 << 16;

std::size_t LineOf(std::string_view content, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::count(
                 content.begin(), content.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string Hex(unsigned char b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 0xF];
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a byte not valid as UTF-8 would be in Latin-1, when that is a printable
// character: " (\"é\" in Latin-1)".
std::string Latin1Hint(unsigned char b) {
  // In Latin-1 0x80 to 0x9F are control characters, so they get no hint. The rest become two UTF-8
  // bytes: 0xE9 gives 0xC3 0xA9, which is é.
  if (b < 0xA0) return "";
  const char utf8[] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
  return " (\"" + std::string(utf8, 2) + "\" in Latin-1)";
}

bool StartsWithUtf16Bom(std::string_view content) {
  return content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF");
}

Finding Utf16BomFinding(const std::string& subject) {
  return {FindingKind::kUtf16ByteOrderMark,
          subject +
              " starts with a UTF-16 byte-order mark: it is UTF-16 text, which is not read "
              "here; save it as UTF-8 instead"};
}

// `nuls` NUL bytes, the first on `line`; `nuls` 0 when only the first is known.
Finding NulFinding(const std::string& subject, std::size_t nuls, std::size_t line) {
  const std::string what = nuls == 0 ? "a NUL byte on line " + std::to_string(line)
                                     : Plural(nuls, "NUL byte", "NUL bytes") +
                                           " (the first on line " + std::to_string(line) + ")";
  return {FindingKind::kNulBytes,
          subject + " holds " + what + ": it is probably UTF-16 text; save it as UTF-8 instead"};
}

Finding InvalidUtf8Finding(const std::string& subject, std::size_t count, std::size_t line,
                           unsigned char first) {
  return {FindingKind::kInvalidUtf8,
          subject + " holds " + Plural(count, "byte", "bytes") +
              " that are not valid UTF-8 (the first on line " + std::to_string(line) + ": " +
              Hex(first) + Latin1Hint(first) +
              "): it is probably Latin-1 or Windows-1252 text; save it as UTF-8 instead"};
}

Finding CrLineEndsFinding(const std::string& subject) {
  return {FindingKind::kCrLineEnds,
          subject +
              " ends its lines in a bare CR (carriage return) without a line feed, so "
              "all of it reads as one line; save it with LF or CR LF line ends"};
}

// Whether the first line of `content` (up to its first line feed) holds a CR
// followed by a byte that is not a line feed.
bool FirstLineHasBareCr(std::string_view content) {
  const std::string_view line = content.substr(0, content.find('\n'));
  for (std::size_t at = line.find('\r'); at != std::string_view::npos;
       at = line.find('\r', at + 1)) {
    // Looks in content and not in line, because line stops before its line feed: the CR of "a\r\n"
    // is line's last byte, yet it is followed by LF. A CR that ends content is not counted.
    if (at + 1 < content.size() && content[at + 1] != '\n') return true;
  }
  return false;
}

// The length a sequence led by `b` would have (1 for a byte that leads none).
std::size_t SequenceLength(unsigned char b) {
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
  // above 0xF4 lie values past U+10FFFF.
  if (b < 0xC2 || b > 0xF4) return 1;
  return b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Counts the bytes of p[0, n) that are not part of a valid UTF-8 sequence,
// noting the first. When `cut` is not null, a sequence cut short by the end
// (a lead byte and only continuation bytes, fewer than it needs; so no line
// feed) is not counted: its bytes are left in *cut.
struct InvalidCount {
  std::size_t count = 0;
  std::size_t first = 0;  // offset of the first
};
void CountInvalidUtf8(const unsigned char* p, std::size_t n, InvalidCount& out, std::string* cut) {
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
  while (i < n) {
    for (uint64_t word; i + 8 <= n; i += 8) {  // runs of ASCII
      std::memcpy(&word, p + i, 8);
      if ((word & kHighs) != 0) break;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // 0xE2 0x82 at the end needs a third byte, so it is set aside; 0xE2 followed by a letter can't
    // be completed and goes on to be counted.
    if (cut != nullptr && SequenceLength(p[i]) > n - i &&
        std::all_of(p + i + 1, p + n, [](unsigned char b) { return (b & 0xC0) == 0x80; })) {
      cut->assign(reinterpret_cast<const char*>(p + i), n - i);
      return;
    }
    char32_t cp = 0;
    const auto length = static_cast<std::size_t>(unicode::DecodeUtf8(p + i, n - i, cp));
    if (length == 0) {
      // Only one byte is skipped, so a valid sequence starting right after a bad byte is still
      // recognised.
      if (out.count++ == 0) out.first = i;
      ++i;
    } else {
      i += length;
    }
  }
  // Without this a sequence carried over earlier would be put before the next piece again.
  if (cut != nullptr) cut->clear();
}

std::optional<Finding> SeparatorFinding(std::string_view content) {
  if (content.starts_with(kUtf8Bom)) content.remove_prefix(kUtf8Bom.size());
  const std::string_view header = content.substr(0, content.find_first_of("\r\n"));
  if (header.find(',') != std::string_view::npos) return std::nullopt;
  const auto semicolons = static_cast<std::size_t>(std::count(header.begin(), header.end(), ';'));
  const auto tabs = static_cast<std::size_t>(std::count(header.begin(), header.end(), '\t'));
  if (semicolons == 0 && tabs == 0) return std::nullopt;
  // A tie goes to the semicolon.
  const bool bySemicolon = semicolons >= tabs;
  const std::string what =
      bySemicolon ? Plural(semicolons, "semicolon", "semicolons") : Plural(tabs, "tab", "tabs");
  return Finding{
      bySemicolon ? FindingKind::kSemicolonSeparators : FindingKind::kTabSeparators,
      "the header line has no comma but " + what + ": the fields seem to be separated by " +
          (bySemicolon ? "semicolons" : "tabs") +
          ", while only commas separate fields here; save the file as comma-separated values"};
}

}  // namespace

std::vector<Finding> SniffTrainingFile(std::string_view content) {
  const std::string subject = "the file";
  std::vector<Finding> findings;
  if (content.starts_with(kUtf8Bom)) {
    findings.push_back(
        {FindingKind::kByteOrderMark,
         "the file starts with a UTF-8 byte-order mark: it becomes part of the first header "
         "field (and of the first text when the file has a single record); save the file as "
         "UTF-8 without a byte-order mark"});
  }
  if (StartsWithUtf16Bom(content)) findings.push_back(Utf16BomFinding(subject));
  // NUL bytes rule out the UTF-8 check, so a file gets at most one of these two findings.
  if (const std::size_t nuls =
          static_cast<std::size_t>(std::count(content.begin(), content.end(), '\0'));
      nuls > 0) {
    findings.push_back(NulFinding(subject, nuls, LineOf(content, content.find('\0'))));
  } else {
    InvalidCount invalid;
    CountInvalidUtf8(reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                     invalid, nullptr);
    if (invalid.count > 0) {
      findings.push_back(InvalidUtf8Finding(subject, invalid.count, LineOf(content, invalid.first),
                                            static_cast<unsigned char>(content[invalid.first])));
    }
  }
  if (FirstLineHasBareCr(content)) findings.push_back(CrLineEndsFinding(subject));
  if (auto separators = SeparatorFinding(content)) findings.push_back(std::move(*separators));
  return findings;
}

StreamSniffer::StreamSniffer(std::string name) : name_(std::move(name)) {}

std::optional<Finding> StreamSniffer::Feed(std::string_view bytes) {
  bytes_ += bytes.size();
  // Pieces may be shorter than a mark, so the first three bytes are gathered across calls.
  if (head_.size() < 3) {
    head_.append(bytes.substr(0, 3 - head_.size()));
    byteOrderMark_ = head_.starts_with(kUtf8Bom);
    if (StartsWithUtf16Bom(head_)) return Utf16BomFinding(name_);
  }
  if (const void* nul = std::memchr(bytes.data(), '\0', bytes.size()); nul != nullptr) {
    const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
    // lineFeeds_ covers earlier pieces only: after 4 line feeds there and one before the NUL here,
    // the line is 4 + 2 = 6.
    return NulFinding(name_, 0, lineFeeds_ + LineOf(bytes, at));
  }
  if (!firstLineDone_) {
    const std::size_t end = std::min(bytes.find('\n'), bytes.size());
    // The previous piece ended in a CR, and only this byte tells whether it belonged to a CR LF.
    if (pendingCr_ && !bytes.empty() && bytes[0] != '\n') return CrLineEndsFinding(name_);
    // The line feed is included when there is one; otherwise the CR of a CR LF would go unjudged
    // as the last byte.
    if (FirstLineHasBareCr(bytes.substr(0, end + (end < bytes.size() ? 1 : 0))))
      return CrLineEndsFinding(name_);
    if (firstLine_.size() < kFirstLineKept)
      firstLine_.append(bytes.substr(0, std::min(end, kFirstLineKept - firstLine_.size())));
    firstLineDone_ = end < bytes.size();
    if (!bytes.empty()) pendingCr_ = !firstLineDone_ && bytes.back() == '\r';
  }
  // The UTF-8 count, going on from a sequence the previous piece cut.
  if (carry_.empty()) {
    CountInvalid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false);
  } else {
    // A sequence split as 0xE2 0x82 and 0xAC is whole again here. The joined copy also keeps the
    // bytes in place while carry_ is rewritten.
    const std::string joined = carry_ + std::string(bytes);
    CountInvalid(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), false);
  }
  // Comes last because the line numbers worked out above need the count before this piece.
  lineFeeds_ += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  return std::nullopt;
}

// p[0, n) starts on line lineFeeds_ + 1 (a cut sequence holds no line feed).
void StreamSniffer::CountInvalid(const unsigned char* p, std::size_t n, bool atEnd) {
  InvalidCount found;
  CountInvalidUtf8(p, n, found, atEnd ? nullptr : &carry_);
  if (found.count == 0) return;
  if (invalid_ == 0) {
    firstInvalidLine_ =
        lineFeeds_ + LineOf(std::string_view(reinterpret_cast<const char*>(p), n), found.first);
    firstInvalidByte_ = p[found.first];
  }
  invalid_ += found.count;
}

std::optional<Finding> StreamSniffer::Finish() {
  if (!carry_.empty()) {
    // No more input can complete this sequence, so its bytes now count as invalid.
    const std::string cut = std::exchange(carry_, "");
    CountInvalid(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(), true);
  }
  // A few stray bytes are let pass: 5 in 10000 give no finding, but 5 in 5000 do, and so do 16 in
  // an input of any size. SniffTrainingFile reports even one.
  if (invalid_ == 0 || (invalid_ * 1000 < bytes_ && invalid_ < 16)) return std::nullopt;
  return InvalidUtf8Finding(name_, invalid_, firstInvalidLine_, firstInvalidByte_);
}

std::optional<Finding> StreamSniffer::Separators() const { return SeparatorFinding(firstLine_); }

}  // namespace csv

/*
 * Runs three independent checks over the raw bytes and collects what they find in one vector, in
 * the order of FindingKind. The byte-order mark is tested directly; the encoding check walks the
 * whole content, and the separator check looks at the first line alone. The last two add at most
 * one finding each, so a file gets three at most.
 */
#include "csv/sniff.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "unicode/utf8.h"

namespace csv {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::size_t LineOf(std::string_view content, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::count(
                 content.begin(), content.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The parameter is unsigned so that the shift gives an index from 0 to 15; 0xE9 picks digits 14
// and 9, "0xE9".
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
  // Below 0xA0 lie ASCII and Latin-1's control characters, which have nothing to show.
  if (b < 0xA0) return "";
  // Latin-1 values are code points, and from 0xA0 to 0xFF they take two bytes in UTF-8: the top
  // two bits go into the first, the low six into the second. 0xE9 gives 0xC3 0xA9, "é".
  const char utf8[] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
  return " (\"" + std::string(utf8, 2) + "\" in Latin-1)";
}

void SniffEncoding(std::string_view content, std::vector<Finding>& findings) {
  std::size_t nulCount = 0;
  std::size_t firstNul = 0;
  std::size_t invalidCount = 0;
  std::size_t firstInvalid = 0;
  for (std::size_t i = 0; i < content.size();) {
    // The post-increment notes the position of the first NUL while counting them all.
    if (content[i] == '\0' && nulCount++ == 0) firstNul = i;
    char32_t cp = 0;
    const auto length = static_cast<std::size_t>(unicode::DecodeUtf8(
        reinterpret_cast<const unsigned char*>(content.data() + i), content.size() - i, cp));
    // A length of 0 means no valid sequence starts here. Moving on by one byte counts each bad
    // byte singly and picks up again at the next valid one: in "caf\xE9,1" just the E9 is counted.
    if (length == 0) {
      if (invalidCount++ == 0) firstInvalid = i;
      ++i;
    } else {
      i += length;
    }
  }
  // NUL bytes win, because UTF-16 text often breaks UTF-8 as well and the Latin-1 advice would
  // then mislead.
  if (nulCount > 0) {
    findings.push_back({FindingKind::kNulBytes,
                        "the file holds " + Plural(nulCount, "NUL byte", "NUL bytes") +
                            " (the first on line " + std::to_string(LineOf(content, firstNul)) +
                            "): it is probably UTF-16 text; save it as UTF-8 instead"});
  } else if (invalidCount > 0) {
    const auto bad = static_cast<unsigned char>(content[firstInvalid]);
    findings.push_back(
        {FindingKind::kInvalidUtf8,
         "the file holds " + Plural(invalidCount, "byte", "bytes") +
             " that are not valid UTF-8 (the first on line " +
             std::to_string(LineOf(content, firstInvalid)) + ": " + Hex(bad) + Latin1Hint(bad) +
             "): it is probably Latin-1 or Windows-1252 text; save it as UTF-8 instead"});
  }
}

void SniffSeparators(std::string_view content, std::vector<Finding>& findings) {
  if (content.starts_with(kUtf8Bom)) content.remove_prefix(kUtf8Bom.size());
  // Without a line feed find() gives npos, and substr takes the whole content as the header.
  std::string_view header = content.substr(0, content.find('\n'));
  if (header.ends_with('\r')) header.remove_suffix(1);
  // One comma anywhere in the line, even inside quotes, ends the check.
  if (header.find(',') != std::string_view::npos) return;
  const auto semicolons = static_cast<std::size_t>(std::count(header.begin(), header.end(), ';'));
  const auto tabs = static_cast<std::size_t>(std::count(header.begin(), header.end(), '\t'));
  if (semicolons == 0 && tabs == 0) return;
  // A header "text;label" has 1 semicolon and 0 tabs, so semicolons are named; >= settles a tie
  // the same way.
  const bool bySemicolon = semicolons >= tabs;
  const std::string what =
      bySemicolon ? Plural(semicolons, "semicolon", "semicolons") : Plural(tabs, "tab", "tabs");
  findings.push_back(
      {bySemicolon ? FindingKind::kSemicolonSeparators : FindingKind::kTabSeparators,
       "the header line has no comma but " + what + ": the fields seem to be separated by " +
           (bySemicolon ? "semicolons" : "tabs") +
           ", while only commas separate fields here; save the file as comma-separated values"});
}

}  // namespace

std::vector<Finding> SniffTrainingFile(std::string_view content) {
  std::vector<Finding> findings;
  if (content.starts_with(kUtf8Bom)) {
    findings.push_back(
        {FindingKind::kByteOrderMark,
         "the file starts with a UTF-8 byte-order mark: it becomes part of the first header "
         "field (and of the first text when the file has a single record); save the file as "
         "UTF-8 without a byte-order mark"});
  }
  SniffEncoding(content, findings);
  SniffSeparators(content, findings);
  return findings;
}

}  // namespace csv

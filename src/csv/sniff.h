// csv/sniff: names the likely cause when a training file parses badly or
// oddly, from its raw bytes, before (or after) a parse fails.
//
// SniffTrainingFile looks for encodings and dialects the reader does not
// handle: a UTF-8 byte-order mark before the header, NUL bytes (UTF-16 text),
// bytes that are not valid UTF-8 (Latin-1 or Windows-1252 text), and a header
// line separated by semicolons or tabs instead of commas. Each finding carries
// a message a user can act on. A clean file gives no finding. The function
// only reads the bytes given; it never fails.
#ifndef TRC_CSV_SNIFF_H_
#define TRC_CSV_SNIFF_H_

#include <string>
#include <string_view>
#include <vector>

namespace csv {

enum class FindingKind {
  kByteOrderMark,        // EF BB BF before the header
  kNulBytes,             // NUL bytes: UTF-16 (or other binary) content
  kInvalidUtf8,          // bytes outside valid UTF-8 sequences
  kSemicolonSeparators,  // header line with semicolons and no comma
  kTabSeparators,        // header line with tabs and no comma
};

struct Finding {
  FindingKind kind;
  // One or two sentences: what was found, where, and what to do about it.
  std::string message;
};

// The findings for a training file's content, in the order of the kinds
// above. Rules:
//   - kByteOrderMark when the content starts with EF BB BF;
//   - kNulBytes when any byte is 0; the message gives their count and the
//     line of the first. UTF-16 text of any script holds NUL bytes or
//     invalid UTF-8, so kInvalidUtf8 is not reported beside kNulBytes;
//   - kInvalidUtf8 when bytes are not part of a valid UTF-8 sequence (the
//     shortest form of a code point up to U+10FFFF that is not a surrogate);
//     the message gives the count of such bytes, the line of the first and
//     that byte in hex;
//   - kSemicolonSeparators or kTabSeparators when the first line (after a
//     byte-order mark, up to the first line feed, without a final CR) holds
//     no comma but semicolons or tabs; when it holds both, the more frequent
//     one is named (semicolons on a tie).
// Lines are counted from 1 at every line feed, as the CSV reader counts them.
std::vector<Finding> SniffTrainingFile(std::string_view content);

}  // namespace csv

#endif  // TRC_CSV_SNIFF_H_

// csv/sniff: names the likely cause when a CSV file parses badly or oddly,
// from its raw bytes, before (or after) a parse fails.
//
// SniffTrainingFile looks at a whole file for encodings and dialects the
// reader does not handle: a UTF-8 byte-order mark before the header, a UTF-16
// byte-order mark or NUL bytes (UTF-16 text), bytes that are not valid UTF-8
// (Latin-1 or Windows-1252 text), lines that end in a bare CR, and a header
// line separated by semicolons or tabs instead of commas. Each finding carries
// a message a user can act on. A clean file gives no finding. The function
// only reads the bytes given; it never fails.
//
// StreamSniffer finds the same in an input read piece by piece, holding a few
// bytes, the first line and some counts, so that inputs of any size stream
// through: the findings that make an input unreadable (UTF-16, bare CR line
// ends) as soon as they are seen, the others at the end.
#ifndef TRC_CSV_SNIFF_H_
#define TRC_CSV_SNIFF_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

enum class FindingKind {
  kByteOrderMark,        // EF BB BF before the header
  kUtf16ByteOrderMark,   // FF FE or FE FF before the header: UTF-16 text
  kNulBytes,             // NUL bytes: UTF-16 (or other binary) content
  kInvalidUtf8,          // bytes outside valid UTF-8 sequences
  kCrLineEnds,           // lines end in a CR without a line feed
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
//   - kUtf16ByteOrderMark when it starts with FF FE or FE FF;
//   - kNulBytes when any byte is 0; the message gives their count and the
//     line of the first. UTF-16 text of any script holds NUL bytes or
//     invalid UTF-8, so kInvalidUtf8 is not reported beside kNulBytes;
//   - kInvalidUtf8 when bytes are not part of a valid UTF-8 sequence (the
//     shortest form of a code point up to U+10FFFF that is not a surrogate);
//     the message gives the count of such bytes, the line of the first and
//     that byte in hex;
//   - kCrLineEnds when the first line (up to the first line feed) holds a CR
//     that is followed by a byte other than a line feed: the file's lines end
//     in a bare CR, so the reader sees one long line;
//   - kSemicolonSeparators or kTabSeparators when the first line (after a
//     byte-order mark, up to the first line feed or CR) holds
//     no comma but semicolons or tabs; when it holds both, the more frequent
//     one is named (semicolons on a tie).
// Lines are counted from 1 at every line feed, as the CSV reader counts them.
std::vector<Finding> SniffTrainingFile(std::string_view content);

class StreamSniffer {
 public:
  // `name` is how messages call the input ("docs.csv", "standard input").
  explicit StreamSniffer(std::string name);

  // Takes the next bytes of the input. Returns a finding that makes the input
  // unreadable as soon as it is seen (kUtf16ByteOrderMark, kNulBytes naming
  // the line of the first NUL, kCrLineEnds); after one, Feed is not to be
  // called again.
  std::optional<Finding> Feed(std::string_view bytes);

  // At the end of the input: kInvalidUtf8 when many bytes are not valid UTF-8,
  // at least one in every 1,000 bytes read or at least 16 in all (one stray
  // byte in a large file is not worth a warning); the count is exact, the
  // same SniffTrainingFile gives for the whole input.
  std::optional<Finding> Finish();

  // Whether the input starts with a UTF-8 byte-order mark (once 3 bytes or
  // the whole input were fed).
  bool byteOrderMark() const { return byteOrderMark_; }
  // kSemicolonSeparators or kTabSeparators for the first line fed so far (its
  // first 64 KiB), as SniffTrainingFile finds them.
  std::optional<Finding> Separators() const;

 private:
  void CountInvalid(const unsigned char* p, std::size_t n, bool atEnd);

  std::string name_;
  std::size_t bytes_ = 0;
  std::size_t lineFeeds_ = 0;  // in the bytes fed before the current piece
  bool firstLineDone_ = false;
  bool pendingCr_ = false;  // the first line's last byte fed so far is a CR
  std::string firstLine_;
  std::string head_;  // the first 3 bytes
  bool byteOrderMark_ = false;
  std::string carry_;  // the start of a UTF-8 sequence cut by the piece's end
  std::size_t invalid_ = 0;
  std::size_t firstInvalidLine_ = 0;
  unsigned char firstInvalidByte_ = 0;
};

}  // namespace csv

#endif  // TRC_CSV_SNIFF_H_

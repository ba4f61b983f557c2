/*
 * Drives both sniffers from one table of contents, each row paired with the kinds and message
 * pieces it should give. SniffTrainingFile is checked against the table itself; its findings then
 * serve as the expected result for StreamSniffer, which gets the same contents cut into pieces. A
 * row added to Cases therefore tests both, and must suit both. Further tests pin down how the
 * first invalid byte is named, what a refusal says and how many invalid bytes make Finish warn.
 */
#include "base/csv/sniff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace csv {
namespace {

using enum FindingKind;

struct Case {
  const char* name;
  // A content with NUL bytes has to be built with an explicit length, as a plain literal would end
  // at its first NUL.
  std::string content;
  // Compared as a whole vector, so the kinds stand in the order in which SniffTrainingFile reports
  // them.
  std::vector<FindingKind> kinds;
  // Pieces every message together must hold (counts, lines, bytes).
  std::vector<std::string> mentions;
};

// Some literals are split after a hex escape because the escape would otherwise swallow a
// following a to f: "\xBF" and "a;b" must stay two pieces.
std::vector<Case> Cases() {
  const std::string header = "a,b,c,text,label\n";
  return {
      {"clean file", header + "1,2,3,caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80,1\n", {}, {}},
      {"empty file", "", {}, {}},
      {"bom", "\xEF\xBB\xBF" + header, {kByteOrderMark}, {"byte-order mark"}},
      {"bom alone", "\xEF\xBB\xBF", {kByteOrderMark}, {}},
      {"utf-16le with its bom",
       std::string("\xFF\xFE"
                   "a\0,\0b\0\n\0",
                   10),
       {kUtf16ByteOrderMark, kNulBytes},
       {"4 NUL bytes", "line 1", "UTF-16 byte-order mark"}},
      {"utf-16be bom before cjk text",
       "\xFE\xFF\x4E\x2D\x65\x87",
       {kUtf16ByteOrderMark, kInvalidUtf8},
       {"UTF-16 byte-order mark"}},
      {"cr line ends", "a,b,c\r1,2,3\r4,5,6\r", {kCrLineEnds}, {"bare CR"}},
      {"cr line ends with a semicolon header",
       "a;b\r1;2",
       {kCrLineEnds, kSemicolonSeparators},
       {"bare CR", "1 semicolon"}},
      {"crlf line ends", "a,b\r\n1,2\r\n", {}, {}},
      {"a final cr alone", "a,b\r", {}, {}},
      {"a cr inside a later record", "a,b\n\"x\ry\",2\n", {}, {}},
      {"nul on a later line",
       header + std::string("x,y,z,t\0,1\n", 11),
       {kNulBytes},
       {"1 NUL byte ", "line 2"}},
      {"latin-1 e acute",
       header + "1,2,3,caf\xE9,1\n1,2,3,na\xEFve,0\n",
       {kInvalidUtf8},
       {"2 bytes", "line 2", "0xE9", "\"\xC3\xA9\" in Latin-1"}},
      {"windows-1252 quote",
       header + "\n1,2,3,\x93hi\x94,1\n",
       {kInvalidUtf8},
       {"2 bytes", "line 3", "0x93"}},
      {"truncated sequence at end", header + "x\xE2\x82", {kInvalidUtf8}, {"2 bytes", "line 2"}},
      {"overlong slash", header + "\xC0\xAF", {kInvalidUtf8}, {"2 bytes", "0xC0"}},
      {"overlong three bytes", header + "\xE0\x80\xAF", {kInvalidUtf8}, {"3 bytes", "0xE0"}},
      {"surrogate", header + "\xED\xA0\x80", {kInvalidUtf8}, {"3 bytes", "0xED"}},
      {"above U+10FFFF", header + "\xF4\x90\x80\x80", {kInvalidUtf8}, {"4 bytes", "0xF4"}},
      {"lone continuation byte", header + "\x80", {kInvalidUtf8}, {"1 byte ", "0x80"}},
      {"semicolon header",
       "a;b;c;text;label\r\n1;2;3;x;1\n",
       {kSemicolonSeparators},
       {"4 semicolons"}},
      {"tab header", "a\tb\tc\ttext\tlabel\n", {kTabSeparators}, {"4 tabs"}},
      {"tabs outnumber semicolons", "a\tb\tc;d\n", {kTabSeparators}, {"2 tabs"}},
      {"a tie names semicolons", "a;b\tc\n", {kSemicolonSeparators}, {"1 semicolon"}},
      {"semicolon header behind a bom",
       "\xEF\xBB\xBF"
       "a;b\n",
       {kByteOrderMark, kSemicolonSeparators},
       {"1 semicolon"}},
      {"semicolons beside commas are text", "a,b;c\nx;y;z\n", {}, {}},
      {"semicolons only after the header", "abc\nx;y;z\n", {}, {}},
      {"everything at once",
       "\xEF\xBB\xBF"
       "a;b\n\xE9\n",
       {kByteOrderMark, kInvalidUtf8, kSemicolonSeparators},
       {"line 2"}},
  };
}

TEST(SniffTrainingFile, Findings) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<Finding> findings = SniffTrainingFile(c.content);
    std::vector<FindingKind> kinds;
    // The messages are joined, so a mention may come from whichever finding holds it. A trailing
    // space in a mention matters: "1 byte " does not match "1 bytes".
    std::string messages;
    for (const auto& f : findings) {
      kinds.push_back(f.kind);
      messages += f.message + "\n";
    }
    // An empty list of kinds demands that there be no finding at all, and a superfluous finding
    // fails as a lacking one does.
    EXPECT_EQ(kinds, c.kinds) << messages;
    for (const auto& piece : c.mentions) {
      EXPECT_NE(messages.find(piece), std::string::npos)
          << "missing " << piece << " in " << messages;
    }
  }
}

// The byte named first is shown as its Latin-1 character only where Latin-1
// has a printable one, from 0xA0 on; 0x80 to 0x9F are control codes there
// (and curly quotes or dashes in Windows-1252).
TEST(SniffTrainingFile, NamesTheLatin1CharacterOfPrintableBytesOnly) {
  const struct {
    unsigned char byte;
    std::string named;  // the byte as the message names it
  } cases[] = {
      {0x80, "0x80"},
      {0x93, "0x93"},
      {0x9F, "0x9F"},
      {0xA0, "0xA0 (\"\xC2\xA0\" in Latin-1)"},
      {0xE9, "0xE9 (\"\xC3\xA9\" in Latin-1)"},
      {0xFF, "0xFF (\"\xC3\xBF\" in Latin-1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    // The ASCII letters on both sides keep the byte from joining a valid sequence: 0xE9 would need
    // two continuation bytes, and y is none.
    const std::vector<Finding> findings =
        SniffTrainingFile("a,b\nx" + std::string(1, static_cast<char>(c.byte)) + "y,1\n");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, kInvalidUtf8);
    // The closing parenthesis right after the name makes the check exact: "0x80" followed by a
    // Latin-1 character would not match.
    EXPECT_NE(findings[0].message.find("(the first on line 2: " + c.named + "): it is probably"),
              std::string::npos)
        << findings[0].message;
  }
}

// These are the kinds that Feed returns; an input with one of the others can still be read to its
// end.
bool Refuses(FindingKind kind) {
  return kind == kUtf16ByteOrderMark || kind == kNulBytes || kind == kCrLineEnds;
}

// What a StreamSniffer makes of `content` fed in pieces of `piece` bytes.
struct Streamed {
  std::optional<Finding> refusal;
  // Stays empty after a refusal, as Finish is not called then.
  std::optional<Finding> atEnd;
  std::optional<Finding> separators;
  bool byteOrderMark = false;
};
Streamed Stream(std::string_view content, std::size_t piece) {
  // The name goes into the messages, which are compared with those of SniffTrainingFile and
  // searched for a leading "the file ", so it cannot be changed here alone.
  StreamSniffer sniffer("the file");
  Streamed got;
  // The loop stops at the first refusal because Feed must not be called after one. Five bytes in
  // pieces of 2 go in as 2, 2 and 1, since substr shortens the last piece; empty content reaches
  // Finish without a single Feed.
  for (std::size_t at = 0; at < content.size() && !got.refusal; at += piece) {
    got.refusal = sniffer.Feed(content.substr(at, piece));
  }
  if (!got.refusal) got.atEnd = sniffer.Finish();
  got.separators = sniffer.Separators();
  got.byteOrderMark = sniffer.byteOrderMark();
  return got;
}

// Fed in pieces of any size, the stream sniffer finds what the whole-file
// sniffer finds: a refusal exactly when the file would be refused, the same
// count and first line of bytes that are not UTF-8, the same separators.
TEST(StreamSniffer, AgreesWithTheWholeFileSniffer) {
  std::vector<Case> cases = Cases();
  cases.push_back({"latin-1 across many pieces",
                   std::string(70000, 'a') + "\n" + std::string(300, '\xE9') + "\xC3\xA9" +
                       std::string(70000, 'b') + "\xE2\x82",
                   {kInvalidUtf8},
                   {}});
  for (const auto& c : cases) {
    const std::vector<Finding> whole = SniffTrainingFile(c.content);
    std::optional<Finding> refusal, invalid, separators;
    bool byteOrderMark = false;
    for (const auto& f : whole) {
      if (Refuses(f.kind) && !refusal) refusal = f;
      if (f.kind == kInvalidUtf8) invalid = f;
      if (f.kind == kSemicolonSeparators || f.kind == kTabSeparators) separators = f;
      byteOrderMark = byteOrderMark || f.kind == kByteOrderMark;
    }
    // Pieces of 1 to 5 bytes cut byte-order marks, CR LF pairs and UTF-8 sequences at various
    // places. Pieces of 64 KiB cut only the long case, and the last size hands over everything in
    // one call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                    std::size_t{1} << 16, c.content.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Streamed got = Stream(c.content, piece);
      // The message is built only on failure, when exactly one of the two is set, so the other
      // branch can read its value.
      ASSERT_EQ(got.refusal.has_value(), refusal.has_value())
          << (got.refusal ? got.refusal->message : refusal->message);
      if (refusal) {
        // Only the presence of a refusal has to agree, not its kind or message.
        EXPECT_TRUE(Refuses(got.refusal->kind));
        continue;
      }
      // This holds only for rows whose invalid bytes reach the threshold of Finish; a row with one
      // stray byte in 5,000 would fail here.
      ASSERT_EQ(got.atEnd.has_value(), invalid.has_value());
      if (invalid) {
        EXPECT_EQ(got.atEnd->message, invalid->message);
      }
      ASSERT_EQ(got.separators.has_value(), separators.has_value());
      if (separators) {
        EXPECT_EQ(got.separators->message, separators->message);
      }
      EXPECT_EQ(got.byteOrderMark, byteOrderMark);
    }
  }
}

TEST(StreamSniffer, RefusalsNameTheirCauseAndLine) {
  // The last case has its CR after 100,000 bytes, beyond the 64 KiB of the first line that
  // Separators covers, so finding it cannot depend on that limit.
  const struct {
    const char* name;
    std::string content;
    FindingKind kind;
    std::string says;
  } cases[] = {
      {"utf-16le", std::string("\xFF\xFEi\0d\0", 6), kUtf16ByteOrderMark, "UTF-16 byte-order mark"},
      {"nul on line 3", std::string("a,b\nc,d\ne\0", 11), kNulBytes, "NUL byte on line 3"},
      {"cr line ends far into the first line", std::string(100000, 'x') + "\ry\n", kCrLineEnds,
       "bare CR"},
  };
  for (const auto& c : cases) {
    // With pieces of 1 the CR ends its piece, and only the next Feed can tell that no line feed
    // follows.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Streamed got = Stream(c.content, piece);
      ASSERT_TRUE(got.refusal);
      EXPECT_EQ(got.refusal->kind, c.kind);
      EXPECT_NE(got.refusal->message.find(c.says), std::string::npos) << got.refusal->message;
      EXPECT_EQ(got.refusal->message.rfind("the file ", 0), 0u) << got.refusal->message;
    }
  }
}

// One stray byte in a large input is no warning; one in every 1,000 bytes,
// or 16 in all, is.
TEST(StreamSniffer, WarnsOfManyBytesThatAreNotUtf8) {
  // The result is exactly `bytes` long. Each insertion lies to the right of the earlier ones, at
  // 0, 50, 100 and so on, and must not pass the end of the string.
  const auto text = [](std::size_t bytes, std::size_t invalid) {
    std::string s(bytes - invalid, 'a');
    for (std::size_t i = 0; i < invalid; ++i) s.insert(i * 50, 1, '\xE9');
    return s;
  };
  // Either limit is met alone: 5 in 5000 is one in every 1,000 but fewer than 16, while 16 in a
  // million reaches only the total.
  const struct {
    const char* name;
    std::string content;
    bool warns;
  } cases[] = {
      {"none", text(5000, 0), false},
      {"1 in 5000", text(5000, 1), false},
      {"5 in 5000", text(5000, 5), true},
      {"1 in 1000", text(1000, 1), true},
      {"15 in a million", text(1000000, 15), false},
      {"16 in a million", text(1000000, 16), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Streamed got = Stream(c.content, 1 << 16);
    EXPECT_EQ(got.atEnd.has_value(), c.warns);
  }
}

}  // namespace
}  // namespace csv

/*
 * Runs SniffTrainingFile over a table of small in-memory files and compares what it reports. Each
 * row holds the raw bytes, the expected kinds of finding and fragments of their messages. One loop
 * feeds the bytes in, gathers the kinds into a list and the messages into one text, then checks
 * both, so a new situation needs only a new row.
 */
#include "csv/sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace csv {
namespace {

using enum FindingKind;

struct Case {
  const char* name;
  std::string content;
  // Compared in order: "everything at once" wants the mark, then the bad bytes, then the
  // separators. Empty when the content must give no finding.
  std::vector<FindingKind> kinds;
  // Pieces every message together must hold (counts, lines, bytes).
  std::vector<std::string> mentions;
};

TEST(SniffTrainingFile, Findings) {
  const std::string header = "a,b,c,text,label\n";
  // Rows with NUL bytes pass an explicit length, since a string built from a bare literal would
  // stop at the first NUL: 2 mark bytes and 8 of text make 10. Literals are split after "\xBF"
  // where an "a" follows, because a hex escape takes in every hex digit after it.
  const std::vector<Case> cases = {
      {"clean file", header + "1,2,3,caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80,1\n", {}, {}},
      {"empty file", "", {}, {}},
      {"bom", "\xEF\xBB\xBF" + header, {kByteOrderMark}, {"byte-order mark"}},
      {"bom alone", "\xEF\xBB\xBF", {kByteOrderMark}, {}},
      {"utf-16le with its bom",
       std::string("\xFF\xFE"
                   "a\0,\0b\0\n\0",
                   10),
       {kNulBytes},
       {"4 NUL bytes", "line 1", "UTF-16"}},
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Finding> findings = SniffTrainingFile(c.content);
    std::vector<FindingKind> kinds;
    std::string messages;
    for (const auto& f : findings) {
      kinds.push_back(f.kind);
      // The line break keeps a fragment from matching across the end of one message and the start
      // of the next.
      messages += f.message + "\n";
    }
    EXPECT_EQ(kinds, c.kinds) << messages;
    for (const auto& piece : c.mentions) {
      EXPECT_NE(messages.find(piece), std::string::npos)
          << "missing " << piece << " in " << messages;
    }
  }
}

}  // namespace
}  // namespace csv

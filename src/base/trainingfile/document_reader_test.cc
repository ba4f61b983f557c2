/*
 * Runs DocumentReader over small files and compares the texts, start lines, header, error and
 * notices it gives. The first test is a table of inputs in the default layout, each written to the
 * same scratch file and read by one loop. The others cover a layout with moved and shared fields,
 * a layout that is refused, and a file that does not exist.
 */
#include "base/trainingfile/document_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/trainingfile/layout.h"
#include "testing/scratch_dir.h"

namespace trainingfile {
namespace {

// Every case reads one file to its end, or to its first error.
TEST(DocumentReader, ReadsRecordsHeaderAndNotices) {
  // Texts and lines hold what is read before any error, so a case may expect both records and an
  // error.
  struct Case {
    const char* name;
    std::string content;
    bool needLabel;
    std::vector<std::string> texts;  // field 3 of each data record read
    std::vector<std::size_t> lines;
    bool header;
    std::string error;   // part of the error, empty when the file reads to its end
    std::string notice;  // part of the notices, empty for none
  };
  // The length 6 is needed because the literal holds zero bytes, at which the string would
  // otherwise end. There is no byte-order mark in front, so the zeros after the characters are
  // what gives the encoding away.
  const std::string utf16 = std::string("i\0d\0,\0", 6) + std::string(64, 'x');
  const Case cases[] = {
      {"header and records",
       "id,a,b,text,label\n1,x,y,\"cat,\ndog\",1\n\n2,x,y,fish,0\n",
       true,
       {"cat,\ndog", "fish"},
       {2, 5},
       true,
       "",
       ""},
      {"a lone record is data", "1,x,y,cat,1\n", true, {"cat"}, {1}, false, "", ""},
      {"a lone record keeps its line",
       "\r\n\n1,x,y,\"cat\nfish\",1\n\n",
       true,
       {"cat\nfish"},
       {3},
       false,
       "",
       ""},
      {"no record", "", true, {}, {}, false, "", ""},
      {"text without label, when no label is needed",
       "id,a,b,text\n1,x,y,cat\n",
       false,
       {"cat"},
       {2},
       true,
       "",
       ""},
      {"too few fields for the label",
       "id,a,b,text\n1,x,y,cat\n",
       true,
       {},
       {},
       true,
       "docs.csv: its records have 4 fields, but at least 5 are needed",
       ""},
      // Scoring needs the text, field 3: records of 1 to 3 fields are refused
      // before any is read, with or without a header.
      {"1 field, no label needed",
       "id\n1\n",
       false,
       {},
       {},
       true,
       "docs.csv: its records have 1 field, but at least 4 are needed: the text is field 3, "
       "counting from 0",
       ""},
      {"2 fields, no label needed",
       "id,a\n1,x\n",
       false,
       {},
       {},
       true,
       "docs.csv: its records have 2 fields, but at least 4 are needed",
       ""},
      {"3 fields, no label needed",
       "id,a,b\n1,x,y\n",
       false,
       {},
       {},
       true,
       "docs.csv: its records have 3 fields, but at least 4 are needed",
       ""},
      {"a lone record of 3 fields",
       "1,x,cat\n",
       false,
       {},
       {},
       false,
       "docs.csv: its records have 3 fields, but at least 4 are needed",
       ""},
      {"a record with a field more than the header",
       "id,a,b,text\n1,x,y,cat\n2,x,y,dog,1\n",
       false,
       {"cat"},
       {2},
       true,
       "docs.csv: record on line 3: wrong number of fields (expected 4, found 5)",
       ""},
      {"ragged record",
       "id,a,b,text,label\n1,x,y,cat,1\n2,x,y\n",
       true,
       {"cat"},
       {2},
       true,
       "docs.csv: record on line 3: wrong number of fields (expected 5, found 3)",
       ""},
      {"byte-order mark skipped with a note",
       "\xEF\xBB\xBFid,a,b,text,label\n1,x,y,cat,1\n",
       true,
       {"cat"},
       {2},
       true,
       "",
       "docs.csv starts with a UTF-8 byte-order mark; it was skipped"},
      {"semicolons named", "id;a;b;text;label\n1;x;y;cat;1\n", true, {}, {}, true, "semicolon", ""},
      {"UTF-16 refused", utf16, true, {}, {}, false, "UTF-16", ""},
  };
  auto scratch = trc_testing::ScratchDir::Create("trc_document_reader");
  ASSERT_TRUE(scratch) << scratch.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(scratch->Write("docs.csv", c.content));
    // Declared before the reader, whose callback refers to it, so that it is destroyed after the
    // reader.
    std::string notices;
    auto reader = DocumentReader::Open(scratch->Path("docs.csv"), c.needLabel,
                                       [&](std::string_view text) { notices.append(text); });
    ASSERT_TRUE(reader) << reader.error();
    std::vector<std::string> texts;
    std::vector<std::size_t> lines;
    std::string error;
    std::size_t line = 0;
    for (;;) {
      auto more = reader->Next(line);
      // An error ends the loop, and the texts gathered up to then are still compared below.
      if (!more) {
        error = more.error();
        break;
      }
      if (!*more) break;
      // Copied, because the view is good only until the next call of Next.
      texts.emplace_back(reader->text());
      lines.push_back(line);
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(lines, c.lines);
    // The header is compared only for files that read to their end; in the other cases its value
    // in the table plays no part.
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(reader->header().has_value(), c.header);
    } else {
      // The expected part is not empty here, so a file that reads without an error fails this
      // check.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    if (c.notice.empty()) {
      // A case without a notice allows none at all, so a stray note or warning fails it.
      EXPECT_EQ(notices, "");
    } else {
      EXPECT_NE(notices.find(c.notice), std::string::npos) << notices;
    }
  }
}

// Another layout: the text in field 0, which is also the key, the weight
// before the label; the header is still field 0 of the first record.
TEST(DocumentReader, ALayoutMovesTheFieldsAndTheKeyMayShareOne) {
  auto scratch = trc_testing::ScratchDir::Create("trc_document_reader");
  ASSERT_TRUE(scratch) << scratch.error();
  ASSERT_TRUE(scratch->Write("docs.csv", "text,w,label\ncat,2,1\n\"dog, big\",0.5,0\n"));
  // Key and text share field 0, and the weight stands before the label in the file, so a mix-up of
  // roles and columns would show.
  const Layout layout{.text = 0, .label = 2, .weight = 1};
  auto reader = DocumentReader::Open(scratch->Path("docs.csv"), true, {}, {}, layout);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::string> seen;
  std::size_t line = 0;
  for (;;) {
    auto more = reader->Next(line);
    ASSERT_TRUE(more) << more.error();
    if (!*more) break;
    // The order is key, text, label, weight: "cat|cat|1|2" has the label 1 from field 2 and the
    // weight 2 from field 1.
    seen.push_back(std::string(reader->key()) + "|" + std::string(reader->text()) + "|" +
                   std::string(reader->label()) + "|" + std::string(reader->weight()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"cat|cat|1|2", "dog, big|dog, big|0|0.5"}));
  // An optional equals a plain value only when it holds one, so this also checks that a header was
  // found.
  EXPECT_EQ(reader->header(), "text");
  // Without the label, neither the label nor the weight is read.
  auto texts = DocumentReader::Open(scratch->Path("docs.csv"), false, {}, {}, layout);
  ASSERT_TRUE(texts);
  // An error counts as false here, so the accessors below are reached only with a record in place.
  ASSERT_TRUE(texts->Next(line).value_or(false));
  EXPECT_EQ(texts->label(), "");
  EXPECT_EQ(texts->weight(), "");
  // A layout that breaks the rule is refused before the file is opened.
  auto bad = DocumentReader::Open("/nonexistent/docs.csv", true, {}, {},
                                  {.text = 1, .label = 1, .weight = {}});
  ASSERT_FALSE(bad);
  // CheckLayout is called without names of its own there, so the message speaks of the default
  // ones, the command-line flags.
  EXPECT_EQ(bad.error(), "--label-field must be another field than --text-field, not 1 as well");
}

TEST(DocumentReader, OpenNamesAMissingFile) {
  auto reader = DocumentReader::Open("/nonexistent/docs.csv", true);
  ASSERT_FALSE(reader);
  // The whole message is compared, so the lower-case wording of the system's error is part of what
  // is fixed here.
  EXPECT_EQ(reader.error(), "open /nonexistent/docs.csv: no such file or directory");
}

}  // namespace
}  // namespace trainingfile

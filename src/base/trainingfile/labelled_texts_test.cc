/*
 * Reads small files with ReadSniffedLabelledTexts and checks either the texts and labels or a part
 * of the error. One table drives one loop, with the default layout and no weights.
 */
#include "base/trainingfile/labelled_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace trainingfile {
namespace {

TEST(LabelledTexts, KeepTextsAndLabelsOrSayWhyNot) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> texts;
    std::vector<double> labels;
    std::string error;  // empty: the file reads
  };
  const Case cases[] = {
      {"header dropped, quotes undone",
       "id,a,b,text,label\n1,x,y,\"say \"\"hi\"\",\r\nall\",1\n\n2,x,y,,0.5\n",
       {"say \"hi\",\nall", ""},
       {1, 0.5},
       ""},
      {"a lone record is data", "1,x,y,cat,-2\n", {"cat"}, {-2}, ""},
      {"fields beyond the label are skipped", "1,x,y,cat,3,\"z\"\"\"\n", {"cat"}, {3}, ""},
      {"the CSV error first", "a,b\n1,2,3\n", {}, {}, "record on line 2: wrong number of fields"},
      {"too few fields",
       "id,a,b,text\n1,x,y,cat\n",
       {},
       {},
       "in.csv: its records have 4 fields, but at least 5 are needed"},
      {"no record", "\n\n", {}, {}, "in.csv holds no record: there is no text to learn from"},
      {"the first bad label, with its line",
       "id,a,b,text,label\n1,x,y,\"c\nd\",1\n2,x,y,e,no\n",
       {},
       {},
       "in.csv: record on line 4: parsing label \"no\": invalid syntax"},
      {"a label that is not finite",
       "id,a,b,text,label\n1,x,y,c,1\n2,x,y,e,-inf\n",
       {},
       {},
       "in.csv: record on line 3: parsing label \"-inf\": not a finite number"},
      {"a byte-order mark skipped",
       "\xef\xbb\xbf\"id\",a,b,text,label\n1,x,y,cat,1\n",
       {"cat"},
       {1},
       ""},
      {"UTF-16 refused", std::string("\xff\xfei\0d\0", 6), {}, {}, "in.csv starts with a UTF-16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ::testing::TempDir() + "in.csv";
    // The unnamed stream is closed at the end of this statement, so the content is on file before
    // it is read.
    std::ofstream(path, std::ios::binary) << c.content;
    auto docs = ReadSniffedLabelledTexts(path, {});
    if (!c.error.empty()) {
      ASSERT_FALSE(docs);
      EXPECT_NE(docs.error().find(c.error), std::string::npos) << docs.error();
      continue;
    }
    ASSERT_TRUE(docs) << docs.error();
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < docs->texts.size(); ++i) texts.emplace_back(docs->texts[i]);
    EXPECT_EQ(texts, c.texts);
    // Exact comparison works, as values such as 0.5 and -2 have exact doubles.
    EXPECT_EQ(docs->labels, c.labels);
  }
}

}  // namespace
}  // namespace trainingfile

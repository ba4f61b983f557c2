#include "base/trainingfile/layout.h"

#include <gtest/gtest.h>

#include <string>

namespace trainingfile {
namespace {

TEST(Layout, LabelsParseOrNameTheirRecord) {
  struct Case {
    std::string field;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {"-2.5e-3", ""},
      {"1_5.5", ""},
      {"0x1p-2", ""},
      {"abc", "in.csv: record on line 7: parsing label \"abc\": invalid syntax"},
      {" 1.5", "in.csv: record on line 7: parsing label \" 1.5\": invalid syntax"},
      {"1e400", "in.csv: record on line 7: parsing label \"1e400\": value out of range"},
      {"", "in.csv: record on line 7: parsing label \"\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto label = ParseLabel(c.field, "in.csv", 7);
    if (c.error.empty()) {
      EXPECT_TRUE(label) << c.field;
    } else {
      ASSERT_FALSE(label) << c.field;
      EXPECT_EQ(label.error(), c.error);
    }
  }
}

TEST(Layout, ARunawayLabelIsCutAtACharacterBoundary) {
  // 199 ASCII bytes and then a two-byte letter across the 200-byte cut.
  const std::string field = std::string(199, 'x') + "é" + std::string(100, 'y');
  auto label = ParseLabel(field, "in.csv", 2);
  ASSERT_FALSE(label);
  EXPECT_NE(label.error().find("\"" + std::string(199, 'x') + "\"... (301 bytes): invalid syntax"),
            std::string::npos)
      << label.error();
}

TEST(Layout, TooFewFieldsAndTheHeaderRule) {
  EXPECT_EQ(TooFewFields("a.csv", 1),
            "a.csv: its records have 1 field, but at least 5 are needed: the text is field 3 and "
            "the label field 4, counting from 0");
  EXPECT_EQ(TooFewFields("-", 3, /*needLabel=*/false),
            "-: its records have 3 fields, but at least 4 are needed: the text is field 3, "
            "counting from 0");
  EXPECT_FALSE(FirstRecordIsHeader(0));
  EXPECT_FALSE(FirstRecordIsHeader(1));
  EXPECT_TRUE(FirstRecordIsHeader(2));
}

}  // namespace
}  // namespace trainingfile

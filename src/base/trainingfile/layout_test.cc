/*
 * Checks the field rules, header rule and number parsers on in-memory strings, with no file read.
 * Expected errors are mostly whole messages, so rewording a text in the layout code fails here.
 * Parsers report through std::expected: a test dereferences the result where a value is due and
 * reads error() where a refusal is due.
 */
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
  // The accepted spellings cover a signed exponent, an underscore between digits and a hexadecimal
  // float. Among the refused ones, a leading space counts as bad syntax rather than being trimmed,
  // and 1e400 is well formed but too large for a double, so it gets its own reason.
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
      // Calling error() on a result that holds a value is undefined, so the test has to stop here.
      ASSERT_FALSE(label) << c.field;
      EXPECT_EQ(label.error(), c.error);
    }
  }
}

TEST(Layout, ARunawayLabelIsCutAtACharacterBoundary) {
  // 199 ASCII bytes and then a two-byte letter across the 200-byte cut.
  const std::string field = std::string(199, 'x') + "é" + std::string(100, 'y');
  // The field has 199 + 2 + 100 = 301 bytes. Cutting at 200 would keep half of the two-byte
  // letter, so the quoted part falls back to 199 bytes.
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
  // Without the label the last field needed is 3, so four fields suffice and the label clause
  // drops out of the message.
  EXPECT_EQ(TooFewFields("-", 3, /*needLabel=*/false),
            "-: its records have 3 fields, but at least 4 are needed: the text is field 3, "
            "counting from 0");
  EXPECT_FALSE(FirstRecordIsHeader(0));
  EXPECT_FALSE(FirstRecordIsHeader(1));
  EXPECT_TRUE(FirstRecordIsHeader(2));
}

TEST(Layout, TheFieldsRuleAndTheMessagesThatNameThem) {
  EXPECT_TRUE(CheckLayout({}));
  EXPECT_TRUE(CheckLayout({.text = 0, .label = 1, .weight = 2}));
  struct Case {
    Layout layout;
    std::string error;
  };
  // Each row breaks one rule. In a clash the message blames the later of the two in the order
  // text, label, weight.
  const Case refused[] = {
      {{.text = 4, .label = 4, .weight = {}},
       "--label-field must be another field than --text-field, not 4 as well"},
      {{.text = 0, .label = 1, .weight = 0},
       "--weight-field must be another field than --text-field, not 0 as well"},
      {{.text = 3, .label = 4, .weight = 4},
       "--weight-field must be another field than --label-field, not 4 as well"},
      {{.text = 10000, .label = 4, .weight = {}},
       "--text-field must be a field number from 0 to 9999 (counting from 0), not 10000"},
  };
  for (const Case& c : refused) {
    auto checked = CheckLayout(c.layout);
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
  EXPECT_EQ(*FieldFromText("12", "--text-field"), 12u);
  // 10000 is one past kMaxField; the others are not plain whole numbers.
  for (const char* text : {"", "-1", "1.5", " 2", "10000", "x"}) {
    EXPECT_EQ(FieldFromText(text, "--text-field").error(),
              std::string("--text-field must be a field number from 0 to 9999 (counting from 0), "
                          "not ") +
                  text);
  }
  // The default layout's message is the trainer's, to the byte.
  EXPECT_EQ(TooFewFields("a.csv", 1, Layout{}, true), TooFewFields("a.csv", 1));
  // With labels the highest field is 6, so 7 fields are needed. Without them the weight in field 2
  // is not counted either, which leaves 0 + 1 = 1.
  const Layout moved{.text = 0, .label = 6, .weight = 2};
  EXPECT_EQ(FieldsNeeded(moved, true), 7u);
  EXPECT_EQ(FieldsNeeded(moved, false), 1u);
  EXPECT_EQ(TooFewFields("b.csv", 3, moved, true),
            "b.csv: its records have 3 fields, but at least 7 are needed: the text is field 0, the "
            "label field 6 and the weight field 2, counting from 0");
}

TEST(Layout, WeightsAreFiniteNumbersAboveZero) {
  EXPECT_EQ(*ParseWeight("2.5", "w.csv", 3), 2.5);
  EXPECT_EQ(*ParseWeight("1e-300", "w.csv", 3), 1e-300);
  // All of these parse as numbers and are refused for their value: -0 compares equal to 0, and nan
  // is not greater than anything.
  for (const char* field : {"0", "-1", "inf", "nan", "-0"}) {
    EXPECT_EQ(ParseWeight(field, "w.csv", 3).error(),
              std::string("w.csv: record on line 3: parsing weight \"") + field +
                  "\": not a finite number above 0");
  }
  EXPECT_EQ(ParseWeight("heavy", "w.csv", 3).error(),
            "w.csv: record on line 3: parsing weight \"heavy\": invalid syntax");
}

}  // namespace
}  // namespace trainingfile

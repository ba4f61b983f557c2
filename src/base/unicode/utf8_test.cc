/*
 * Checks the UTF-8 decoder at the edges of its accepted ranges, the encoder by round trip, and the
 * whole-string check built on the decoder. Valid and invalid sequences are kept in separate tables
 * because a refusal must also leave the output code point untouched.
 */
#include "base/unicode/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace unicode {
namespace {

// The view's size becomes the readable length, so a shortened literal acts as a cut-off sequence.
// `bytes` must not be empty, as the decoder reads its first byte at once.
int Decode(std::string_view bytes, char32_t& cp) {
  return DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), cp);
}

// Both ends of every length and of every range the second byte is limited
// to; each valid sequence also encodes back to itself.
TEST(Utf8Test, DecodesTheWellFormedSequences) {
  const struct {
    std::string_view bytes;
    char32_t cp;
  } cases[] = {
      {std::string_view("\0", 1), 0x0},
      {"\x7f", 0x7F},
      {"\xc2\x80", 0x80},
      {"\xdf\xbf", 0x7FF},
      {"\xe0\xa0\x80", 0x800},
      {"\xec\xbf\xbf", 0xCFFF},
      {"\xed\x9f\xbf", 0xD7FF},
      {"\xee\x80\x80", 0xE000},
      {"\xef\xbf\xbf", 0xFFFF},
      {"\xf0\x90\x80\x80", 0x10000},
      {"\xf3\xbf\xbf\xbf", 0xFFFFF},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    // No sequence decodes to this value, so a match below proves that `cp` was written.
    char32_t cp = 0xFFFFFFFF;
    // The extra z checks that the decoder stops at the end of its sequence and does not count what
    // follows.
    ASSERT_EQ(Decode(std::string(c.bytes) + "z", cp), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(cp, c.cp);
    std::string encoded;
    AppendUtf8(encoded, c.cp);
    EXPECT_EQ(encoded, c.bytes);
  }
}

TEST(Utf8Test, InvalidLeadByteGivesZeroAndKeepsTheCodePoint) {
  const struct {
    const char* name;
    std::string_view bytes;
  } cases[] = {
      {"continuation byte", "\x80\x80"},
      {"last continuation byte", "\xbf"},
      {"overlong pair C0", "\xc0\xaf"},
      {"overlong pair C1", "\xc1\xbf"},
      {"overlong triple", "\xe0\x9f\xbf"},
      {"overlong quadruple", "\xf0\x8f\xbf\xbf"},
      {"first surrogate", "\xed\xa0\x80"},
      {"last surrogate", "\xed\xbf\xbf"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"F5", "\xf5\x80\x80\x80"},
      {"FF", "\xff"},
      {"pair cut short", "\xc3"},
      {"triple cut short", "\xe2\x82"},
      {"quadruple cut short", "\xf0\x9f\x98"},
      {"pair broken by ASCII", "\xc3z"},
      {"triple broken by a lead", "\xe2\x82\xc3\xa9"},
      {"quadruple broken in its last byte", "\xf0\x9f\x98z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An arbitrary starting value that must survive the refused call.
    char32_t cp = U'q';
    EXPECT_EQ(Decode(c.bytes, cp), 0);
    EXPECT_EQ(cp, U'q');
  }
}

// A whole string: one bad sequence anywhere, the last bytes included, makes
// it not UTF-8.
TEST(Utf8Test, IsUtf8ReadsTheWholeString) {
  // The surrogate row splits its literal because b is a hex digit and would be read as part of the
  // \x80 escape.
  const struct {
    std::string_view text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"caf\xc3", false},   // cut short at the end
      {"\xc0\xaf", false},  // overlong
      {"a\xed\xa0\x80"
       "b",
       false},                      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {std::string_view("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(IsUtf8(c.text), c.utf8);
  }
}

}  // namespace
}  // namespace unicode

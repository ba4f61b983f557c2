#include "base/numtext/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace numtext {
namespace {

struct Case {
  std::string raw;
  std::string want;
};

TEST(QuoteForMessageTest, EscapesWhatMustNotReachTheTerminalRaw) {
  const Case cases[] = {
      {"", R"("")"},
      {"1.5", R"("1.5")"},
      {" abc ", R"(" abc ")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("\0\x01\x1b[31m\x1f\x7f", 9), R"("\x00\x01\x1b[31m\x1f\x7f")"},
      // Valid UTF-8 passes through: 2, 3 and 4 byte sequences.
      {"caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x98\x80\""},
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},  // U+10FFFF
      // Broken UTF-8: every byte that is not part of a valid sequence.
      {"\xff", R"("\xff")"},
      {"\x80z", R"("\x80z")"},                        // lone continuation byte
      {"\xc3", R"("\xc3")"},                          // truncated at the end
      {"\xc3(", R"("\xc3(")"},                        // truncated before ASCII
      {"\xe2\x80", R"("\xe2\x80")"},                  // truncated 3-byte sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong 3-byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      {"\xc3\xa9\xa9", "\"\xc3\xa9\\xa9\""},  // valid character, then a stray byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteForMessage(c.raw), c.want);
  }
}

}  // namespace
}  // namespace numtext

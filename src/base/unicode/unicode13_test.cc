/*
 * Checks the letter and lower-case lookups in two ways. Hand-picked code points cover the general
 * categories, the edges of the ASCII fast path and the boundary between Unicode 13.0 and later
 * versions. A sweep over all code points then checks totals and the relations between the two
 * functions, which catches table slips the picked cases would miss.
 */
#include "base/unicode/unicode13.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace unicode {
namespace {

std::string Hex(char32_t c) {
  // The longest result, U+FFFFFFFF, takes 10 characters and a terminator, so 16 bytes are enough.
  // Smaller values are padded to four digits.
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

TEST(IsLetterTest, LettersAndNonLettersOfEveryKind) {
  struct Case {
    char32_t c;
    bool letter;
    const char* what;
  };
  // The ASCII neighbours @, [, ` and { guard the range check: [ with bit 0x20 set is 0x7B, which
  // is 26 past 'a' and so just outside. U+2A6DD and U+2A6DE are adjacent bits of one table word
  // (block 0x2A6, word 3, bits 29 and 30), so an offset error of one shows up. U+110000 would
  // index block 0x1100, one past the end of the block table, so the range check must come before
  // the lookup.
  const Case cases[] = {
      // Letters: Lu, Ll, Lt, Lm, Lo, in and beyond the BMP.
      {U'A', true, "Lu Latin A"},
      {U'z', true, "Ll Latin z"},
      {0x00C9, true, "Lu E with acute"},
      {0x00E9, true, "Ll e with acute"},
      {0x00DF, true, "Ll sharp s"},
      {0x03A3, true, "Lu Greek capital sigma"},
      {0x0436, true, "Ll Cyrillic zhe"},
      {0x01C5, true, "Lt D with small z with caron"},
      {0x1F88, true, "Lt Greek alpha with psili and prosgegrammeni"},
      {0x02B0, true, "Lm modifier letter small h"},
      {0x3005, true, "Lm ideographic iteration mark"},
      {0x00AA, true, "Lo feminine ordinal indicator"},
      {0x05D0, true, "Lo Hebrew alef"},
      {0x4E2D, true, "Lo CJK ideograph"},
      {0xAC00, true, "Lo Hangul syllable"},
      {0x10400, true, "Lu Deseret capital long I"},
      {0x1E922, true, "Ll Adlam small alif"},
      {0x20000, true, "Lo first CJK extension B ideograph"},
      {0x2A6DD, true, "Lo last CJK extension B ideograph of 13.0"},
      // New in 13.0: a build on older data would miss them.
      {0xA7C7, true, "Lu D with short stroke overlay (13.0)"},
      {0x30000, true, "Lo first CJK extension G ideograph (13.0)"},
      {0x3134A, true, "Lo last CJK extension G ideograph (13.0)"},
      // Not letters.
      {U'0', false, "Nd digit zero"},
      {U'9', false, "Nd digit nine"},
      {0x0661, false, "Nd Arabic-Indic digit one"},
      {0x2160, false, "Nl Roman numeral one"},
      {0x00B2, false, "No superscript two"},
      {0x0301, false, "Mn combining acute accent"},
      {0x0345, false, "Mn combining ypogegrammeni"},
      {0x0903, false, "Mc Devanagari visarga"},
      {U' ', false, "Zs space"},
      {0x00A0, false, "Zs no-break space"},
      {0x2028, false, "Zl line separator"},
      {U'\'', false, "Po apostrophe"},
      {U'-', false, "Pd hyphen-minus"},
      {U'_', false, "Pc low line"},
      {0x2019, false, "Pf right single quotation mark"},
      {U'@', false, "Po commercial at"},
      {U'[', false, "Ps left square bracket"},
      {U'`', false, "Sk grave accent"},
      {U'{', false, "Ps left curly bracket"},
      {0x00D7, false, "Sm multiplication sign"},
      {0x20AC, false, "Sc euro sign"},
      {0x24B6, false, "So circled Latin capital A"},
      {0x1F600, false, "So grinning face"},
      {0x0000, false, "Cc null"},
      {0x007F, false, "Cc delete"},
      {0x00AD, false, "Cf soft hyphen"},
      {0xD800, false, "Cs surrogate"},
      {0xE000, false, "Co private use"},
      {0xFFFD, false, "So replacement character"},
      {0x10FFFF, false, "Cn last code point"},
      // Assigned after 13.0: letters in later versions, not here.
      {0x0870, false, "Arabic letter alef with attached fatha (14.0)"},
      {0x2C2F, false, "Glagolitic capital caudate chri (14.0)"},
      {0x2C5F, false, "Glagolitic small caudate chri (14.0)"},
      {0x10570, false, "Vithkuqi capital a (14.0)"},
      {0x2A6DE, false, "CJK extension B ideograph (14.0)"},
      {0xA7CB, false, "Latin capital ram's horn (16.0)"},
      // Beyond the code space.
      {0x110000, false, "above U+10FFFF"},
      {0xFFFFFFFF, false, "largest char32_t"},
  };
  for (const Case& c : cases) {
    // The trace adds the code point and its description to a failure, which would otherwise show
    // only two booleans.
    SCOPED_TRACE(Hex(c.c) + " " + c.what);
    EXPECT_EQ(IsLetter(c.c), c.letter);
  }
}

TEST(SimpleLowerTest, MapsByTheSimpleMapping) {
  struct Case {
    char32_t from;
    char32_t to;
    const char* what;
  };
  // The rows exercise deltas of both signs and very different sizes. U+0130 to U+0069 is -199,
  // while U+13A0 to U+AB70 is +38864, which would not fit a signed 16-bit table entry. The Kelvin
  // sign shows that a code point outside ASCII can map into it, so a caller cannot assume that the
  // encoded length survives lower-casing.
  const Case cases[] = {
      {U'A', U'a', "ASCII"},
      {U'Z', U'z', "ASCII last"},
      {U'a', U'a', "already lower"},
      {U'@', U'@', "just before A"},
      {U'[', U'[', "just after Z"},
      {U'0', U'0', "digit"},
      {0x00C0, 0x00E0, "A with grave"},
      {0x00D7, 0x00D7, "multiplication sign between capitals"},
      {0x00DE, 0x00FE, "thorn"},
      {0x0178, 0x00FF, "Y with diaeresis"},
      {0x0130, 0x0069, "I with dot above: simple mapping, no combining dot"},
      {0x0049, 0x0069, "I"},
      {0x03A3, 0x03C3, "capital sigma to medial sigma"},
      {0x03C2, 0x03C2, "final sigma stays"},
      {0x03F4, 0x03B8, "capital theta symbol"},
      {0x1E9E, 0x00DF, "capital sharp s"},
      {0x2126, 0x03C9, "ohm sign"},
      {0x212A, 0x006B, "kelvin sign"},
      {0x212B, 0x00E5, "angstrom sign"},
      {0x01C4, 0x01C6, "DZ with caron"},
      {0x01C5, 0x01C6, "Dz with caron (title case)"},
      {0x1F88, 0x1F80, "Greek title case with prosgegrammeni"},
      {0x0410, 0x0430, "Cyrillic A"},
      {0x10A0, 0x2D00, "Georgian capital an"},
      {0x13A0, 0xAB70, "Cherokee A"},
      {0x023A, 0x2C65, "A with stroke: UTF-8 grows from 2 to 3 bytes"},
      {0x2C62, 0x026B, "L with middle tilde: UTF-8 shrinks"},
      {0x2160, 0x2170, "Roman numeral one (a non-letter with a mapping)"},
      {0x24B6, 0x24D0, "circled A (a non-letter with a mapping)"},
      {0x10400, 0x10428, "Deseret"},
      {0x1E900, 0x1E922, "Adlam"},
      {0xA7C7, 0xA7C8, "D with short stroke overlay (13.0)"},
      {0xA7F5, 0xA7F6, "reversed half H (13.0)"},
      // Case pairs from later versions must not map.
      {0x2C2F, 0x2C2F, "Glagolitic caudate chri (14.0)"},
      {0x10570, 0x10570, "Vithkuqi capital a (14.0)"},
      {0xA7CB, 0xA7CB, "ram's horn to U+0264 (16.0)"},
      {0xA7DC, 0xA7DC, "lambda with stroke to U+019B (16.0)"},
      {0x10FFFF, 0x10FFFF, "last code point"},
      {0x110000, 0x110000, "above U+10FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.from) + " " + c.what);
    // Prints the actual result in hexadecimal, since the trace names only the input.
    EXPECT_EQ(SimpleLower(c.from), c.to) << "got " << Hex(SimpleLower(c.from));
  }
}

// Sweeps the whole code space: the totals are those of Unicode 13.0 (later
// versions have more of both), and lower-casing neither creates nor removes
// letters and is idempotent. A slip in the table layout breaks these.
TEST(Unicode13Test, WholeCodeSpace) {
  int letters = 0;
  int mapped = 0;
  // Covers all 0x110000 values, surrogates and unassigned code points included. The inclusive
  // bound still ends the loop because char32_t can hold kMaxCodePoint + 1.
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    const char32_t lower = SimpleLower(c);
    // The bool converts to 0 or 1, so this counts letters.
    letters += IsLetter(c);
    if (lower != c) {
      ++mapped;
      // These are assertions so that the sweep stops at the first bad code point; a shifted table
      // could otherwise report failures by the hundred.
      ASSERT_LE(lower, kMaxCodePoint) << Hex(c);
      // Equality is required rather than being a letter, because some non-letters have mappings
      // too: U+2160 goes to U+2170, and neither is a letter.
      ASSERT_EQ(IsLetter(lower), IsLetter(c)) << Hex(c) << " -> " << Hex(lower);
      // A mapped result must map to itself, so lower-casing text twice gives the same as doing it
      // once.
      ASSERT_EQ(SimpleLower(lower), lower) << Hex(c) << " -> " << Hex(lower);
    }
  }
  // The totals catch what the loop's checks cannot: a code point that lost its mapping skips the
  // block above, and a wrong letter bit on an unmapped one goes unnoticed there. Moving the tables
  // to another Unicode version means changing both numbers.
  EXPECT_EQ(letters, 131241);
  EXPECT_EQ(mapped, 1393);
}

}  // namespace
}  // namespace unicode

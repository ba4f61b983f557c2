#include "base/numtext/parse_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace numtext {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Accepted {
  std::string text;
  double want;
};

// Compared bit for bit, so that the sign of zero and the last bit count.
TEST(ParseFloatTest, AcceptedTextsGiveTheCorrectlyRoundedDouble) {
  const Accepted cases[] = {
      // Plain decimals in all their shapes.
      {"-2.5e-3", -0.0025},
      {".5", 0.5},
      {"5.", 5.0},
      {"0.1", 0.1},
      {"00012", 12.0},
      {"+7", 7.0},
      {"-0", -0.0},
      {"+0.0", 0.0},
      {"1E+2", 100.0},
      {"1e-0", 1.0},
      {"12.5e1", 125.0},
      // Underscores between two digits, also after the point and in the exponent.
      {"1_5.5", 15.5},
      {"1_000.000_1", 1000.0001},
      {".5_0", 0.5},
      {"1e1_0", 1e10},
      {"-1_2e-0_1", -1.2},
      // Hexadecimal with its binary exponent; an underscore may follow 0x.
      {"0x1p-2", 0.25},
      {"0X1P+2", 4.0},
      {"0x.8p1", 1.0},
      {"0x1.p1", 2.0},
      {"0xA.8p0", 10.5},
      {"0xe_Fp0", 239.0},
      {"0x_1p0", 1.0},
      {"-0x_1.8p1", -3.0},
      {"0x1_0p0", 16.0},
      {"0x1p1_0", 1024.0},
      // Named values in any case; inf and infinity with or without a sign.
      {"Inf", kInf},
      {"infinity", kInf},
      {"iNfInItY", kInf},
      {"+inf", kInf},
      {"-INF", -kInf},
      {"-Infinity", -kInf},
      // Ties go to even.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"0x1.00000000000008p0", 1.0},
      {"0x1.00000000000018p0", 1.0 + 2 * DBL_EPSILON},
      // Largest finite values: just below the overflow threshold.
      {"1.7976931348623157e308", DBL_MAX},
      {"1.7976931348623158e308", DBL_MAX},
      {"0x1.fffffffffffffp1023", DBL_MAX},
      // Too small: subnormal or zero, without error.
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e-99999999999999999999", 0.0},
      {"4e-320", std::ldexp(8096.0, -1074)},
      {"0x1p-1074", std::ldexp(1.0, -1074)},
      {"0x1p-1075", 0.0},  // exactly half the smallest subnormal: ties to even
      {"0x1.8p-1075", std::ldexp(1.0, -1074)},
      {"2.4703282292062328e-324", std::ldexp(1.0, -1074)},
      {"2.4703282292062327e-324", 0.0},
      // A huge exponent on zero is still zero.
      {"0e99999999999999999999", 0.0},
      {"0x0p99999999999", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    auto got = ParseFloat(c.text);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(c.want))
        << "got " << *got << ", want " << c.want;
  }
}

TEST(ParseFloatTest, NanWithoutSignParses) {
  for (const char* text : {"NaN", "nan", "NAN", "nAn"}) {
    SCOPED_TRACE(text);
    auto got = ParseFloat(text);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(std::isnan(*got));
  }
}

struct Rejected {
  std::string text;
  std::string_view reason;
};

TEST(ParseFloatTest, RejectedTextsGiveTheReason) {
  const Rejected cases[] = {
      // Not a number at all, or surrounded by space.
      {"", kInvalidSyntax},
      {"abc", kInvalidSyntax},
      {" 1.5", kInvalidSyntax},
      {"1.5 ", kInvalidSyntax},
      {"1.5\n", kInvalidSyntax},
      {"1 000", kInvalidSyntax},
      {"1,5", kInvalidSyntax},
      {std::string("1\0", 2), kInvalidSyntax},
      {"1f", kInvalidSyntax},
      {"0b101", kInvalidSyntax},
      // Signs, points and exponents in the wrong number or place.
      {"+", kInvalidSyntax},
      {"-", kInvalidSyntax},
      {"+-1", kInvalidSyntax},
      {"--1", kInvalidSyntax},
      {".", kInvalidSyntax},
      {"-.", kInvalidSyntax},
      {"1.5.5", kInvalidSyntax},
      {"1..5", kInvalidSyntax},
      {"e5", kInvalidSyntax},
      {".e5", kInvalidSyntax},
      {"1e", kInvalidSyntax},
      {"1e+", kInvalidSyntax},
      {"1e5.0", kInvalidSyntax},
      {"1e5e5", kInvalidSyntax},
      // Named values: signed nan, prefixes and extensions.
      {"+NaN", kInvalidSyntax},
      {"-nan", kInvalidSyntax},
      {"infin", kInvalidSyntax},
      {"inff", kInvalidSyntax},
      {"infinityy", kInvalidSyntax},
      {"in", kInvalidSyntax},
      {"nana", kInvalidSyntax},
      {"+-inf", kInvalidSyntax},
      // Hexadecimal needs digits and its p exponent with decimal digits.
      {"0x1", kInvalidSyntax},
      {"0x1.8", kInvalidSyntax},
      {"0x1e5", kInvalidSyntax},
      {"0x", kInvalidSyntax},
      {"0xp1", kInvalidSyntax},
      {"0x.p1", kInvalidSyntax},
      {"0x1p", kInvalidSyntax},
      {"0x1p+", kInvalidSyntax},
      {"0x1pa", kInvalidSyntax},
      {"0x1e1", kInvalidSyntax},
      {"1p1", kInvalidSyntax},
      {"0x0x1p0", kInvalidSyntax},
      // Underscores anywhere but between two digits or after 0x.
      {"1__0", kInvalidSyntax},
      {"_1", kInvalidSyntax},
      {"1_", kInvalidSyntax},
      {"-_1", kInvalidSyntax},
      {"_", kInvalidSyntax},
      {"1_.5", kInvalidSyntax},
      {"1._5", kInvalidSyntax},
      {"_.5", kInvalidSyntax},
      {"1.5_", kInvalidSyntax},
      {"1_e5", kInvalidSyntax},
      {"1e_5", kInvalidSyntax},
      {"1e+_5", kInvalidSyntax},
      {"1e_+5", kInvalidSyntax},
      {"1e5_", kInvalidSyntax},
      {"0_x1p0", kInvalidSyntax},
      {"0x__1p0", kInvalidSyntax},
      {"0x_p0", kInvalidSyntax},
      {"0x_.8p0", kInvalidSyntax},
      {"0x1_p0", kInvalidSyntax},
      {"0x1p_1", kInvalidSyntax},
      {"0x1p1_", kInvalidSyntax},
      {"in_f", kInvalidSyntax},
      // Too large for a double, also after rounding and with underscores.
      {"1e400", kValueOutOfRange},
      {"-1e400", kValueOutOfRange},
      {"1e99999999999999999999", kValueOutOfRange},
      {"1.7976931348623159e308", kValueOutOfRange},
      {"1_0e30_8", kValueOutOfRange},
      {"0x1p1024", kValueOutOfRange},
      {"-0x1.fffffffffffff8p1023", kValueOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    auto got = ParseFloat(c.text);
    ASSERT_FALSE(got.has_value()) << "parsed as " << *got;
    EXPECT_EQ(got.error(), c.reason);
  }
}

}  // namespace
}  // namespace numtext

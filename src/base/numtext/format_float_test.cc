/*
 * Checks the three formatters against tables that pair a double with the exact text expected for
 * it. The shortest form is also parsed back, which shows that no digit needed to recover the value
 * was dropped. The tables crowd around the points where the output changes shape: the limits of
 * plain notation, negative zero, the ends of the double range and decimal halfway points.
 */
#include "base/numtext/format_float.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace numtext {
namespace {

// One row of the shortest and general tables. Comparing text rather than numbers lets a row tell
// "-0" from "0", which compare equal as doubles.
struct Case {
  double v;
  std::string want;
};

// Both limits of the plain range are tested from each side: 1e-6 stays plain while the next double
// towards zero takes an exponent, and 1e21 takes one while the double just below it is written out
// in full.
TEST(FormatShortestTest, JsonNumberForms) {
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.0001, "0.0001"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {100.0, "100"},
      {-42.0, "-42"},
      {2.5e-6, "0.0000025"},
      // The plain range is 1e-6 <= |v| < 1e21.
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-1.2345e-100, "-1.2345e-100"},
      {1.5e20, "150000000000000000000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {std::ldexp(1.0, -1074), "5e-324"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since all rows share one assertion.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatShortest(c.v), c.want);
  }
}

TEST(FormatShortestTest, ReadsBackAsTheSameDouble) {
  // These values need many digits or sit at an edge: 4.9e-322 is subnormal, and 1e21 - 131072 is
  // the double directly below 1e21, where neighbours are 2^17 apart.
  for (double v : {0.1 + 0.2, 1.0 / 7, 2.0 / 3 * 1e-9, 6.02214076e23, 4.9e-322, 1e21 - 131072}) {
    std::string text = FormatShortest(v);
    SCOPED_TRACE(text);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v);
  }
}

TEST(FormatGeneralTest, ReportForms) {
  const Case cases[] = {
      {0.0001, "0.0001"},
      {6.0, "6"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.00012, "0.00012"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      // Exponent form below 1e-4 and from 1e21 on, with two exponent digits at least.
      {1e-5, "1e-05"},
      {-1.5e-5, "-1.5e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {std::ldexp(1.0, -1074), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatGeneral(c.v), c.want);
  }
}

struct FixedCase {
  double v;
  int decimals;
  std::string want;
};

// A tie can only occur when the double holds the halfway point exactly: 0.0625 is 62.5 thousandths
// and goes to the even 62, while 0.1875 is 187.5 and goes to 188.
TEST(FormatFixedTest, RoundsTheExactBinaryValueWithTiesToEven) {
  const FixedCase cases[] = {
      {0.0, 3, "0.000"},
      {-1234.56789, 3, "-1234.568"},
      {1e21, 3, "1000000000000000000000.000"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      // Exact ties in binary go to the even digit.
      {0.0625, 3, "0.062"},
      {0.1875, 3, "0.188"},
      {1.0 / 64, 5, "0.01562"},
      {3.0 / 64, 5, "0.04688"},
      // Not ties: the double lies above or below the decimal halfway point.
      {2.5e-5, 5, "0.00003"},  // 0.0000250000000000000011...
      {1.0005, 3, "1.000"},    // 1.00049999999999994...
      {2.675, 2, "2.67"},      // 2.67499999999999982...
      {0.0005, 3, "0.001"},    // 0.00050000000000000001...
      {2.5e-6, 5, "0.00000"},
      // A negative value keeps its sign when it rounds to zero.
      {-0.0, 3, "-0.000"},
      {-0.0, 5, "-0.00000"},
      {-0.0001, 3, "-0.000"},
      {-0.000004, 5, "-0.00000"},
      {-0.000006, 5, "-0.00001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFixed(c.v, c.decimals), c.want);
  }
}

}  // namespace
}  // namespace numtext

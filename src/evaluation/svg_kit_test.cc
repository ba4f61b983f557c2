/*
 * Pins the drawing kit's output by literal expected values: escaped and wrapped text, axis ends
 * and tick labels, mapped coordinates, and the exact markup of lines and texts. The tests share no
 * state and call the kit directly. Most expectations are exact strings or small numbers that can
 * be recomputed by hand, so a change in rounding or spacing shows up here first.
 */
#include "evaluation/svg_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace evaluation::svg {
namespace {

TEST(SvgKit, EscapeLeavesOnlyTextXmlAllows) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // Each rejected byte yields its own U+FFFD, not one per bad sequence: the two bytes of the cut
  // sequence give two, the three of the encoded surrogate give three. Tab is replaced too.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos;"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("nul\0tab\tdel\x7F", 12),
       "nul" + kReplacement + "tab" + kReplacement + "del" + kReplacement},
      {"lone \xFF byte", "lone " + kReplacement + " byte"},
      {"cut \xE2\x82", "cut " + kReplacement + kReplacement},
      {"overlong \xC0\xAF", "overlong " + kReplacement + kReplacement},
      {"surrogate \xED\xA0\x80", "surrogate " + kReplacement + kReplacement + kReplacement},
      {"not a character \xEF\xBF\xBE",
       "not a character " + kReplacement + kReplacement + kReplacement},
  };
  for (const Case& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.in;
}

TEST(SvgKit, WrapBreaksAtSpacesAndKeepsLongWordsWhole) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(Wrap("", 10), Lines{});
  // "one two" takes 7 bytes and adding " three" would make 13; "three four" is 10, one over the
  // limit, so it splits as well.
  EXPECT_EQ(Wrap("one two three four", 9), (Lines{"one two", "three", "four"}));
  EXPECT_EQ(Wrap("one  two", 20), Lines{"one two"});
  EXPECT_EQ(Wrap("a abcdefghijkl b", 5), (Lines{"a", "abcdefghijkl", "b"}));
}

// Ticks at round steps covering the range, as the hand works them out.
TEST(SvgKit, NiceAxisStepsRoundlyOverTheRange) {
  struct Case {
    double lo, hi;
    double axisLo, axisHi;
    std::vector<std::string> labels;
  };
  // For -3 to 17, the span of 20 over the default target of 5 is 4 a step; the expected step is 5,
  // which moves the ends out to -5 and 20.
  const Case cases[] = {
      {0, 1, 0, 1, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
      {-3, 17, -5, 20, {"-5", "0", "5", "10", "15", "20"}},
      {0.013, 0.058, 0.01, 0.06, {"0.01", "0.02", "0.03", "0.04", "0.05", "0.06"}},
      {4, 4, 2, 6, {"2", "3", "4", "5", "6"}},  // empty: widened by half its value
      {0, 0, -1, 1, {"-1", "-0.5", "0", "0.5", "1"}},
  };
  for (const Case& c : cases) {
    const Axis axis = NiceAxis(c.lo, c.hi);
    EXPECT_DOUBLE_EQ(axis.lo, c.axisLo) << c.lo << " " << c.hi;
    EXPECT_DOUBLE_EQ(axis.hi, c.axisHi) << c.lo << " " << c.hi;
    std::vector<std::string> labels;
    for (const Tick& t : axis.ticks) labels.push_back(t.label);
    EXPECT_EQ(labels, c.labels) << c.lo << " " << c.hi;
  }
}

// Beyond ±kAxisLimit the axis is cut, and a spread far below the values'
// precision gets its two ends: finite ends and few ticks either way.
TEST(SvgKit, NiceAxisStaysFiniteAndSmall) {
  // The span from -huge to huge overflows a double to infinity, so this pair passes only if the
  // ends are cut before they are subtracted.
  const double huge = std::numeric_limits<double>::max();
  for (const auto& [lo, hi] : {std::pair{-huge, huge}, std::pair{1.0, 1.0 + 1e-15},
                               std::pair{1e299, 1e300}, std::pair{-huge, -huge}}) {
    const Axis axis = NiceAxis(lo, hi);
    EXPECT_TRUE(std::isfinite(axis.lo) && std::isfinite(axis.hi)) << lo << " " << hi;
    EXPECT_LT(axis.lo, axis.hi) << lo << " " << hi;
    EXPECT_GE(axis.ticks.size(), 2u);
    EXPECT_LE(axis.ticks.size(), 101u);
  }
  const Axis narrow = NiceAxis(1.0, 1.0 + 1e-15);
  ASSERT_EQ(narrow.ticks.size(), 2u);
  // Exact comparison is meant: the two ends must come back unrounded, as only a few doubles lie
  // between them.
  EXPECT_EQ(narrow.ticks[0].value, 1.0);
  EXPECT_EQ(narrow.ticks[1].value, 1.0 + 1e-15);
}

// The frame maps its axes' ends onto its edges (y upwards), and values
// beyond them just outside.
TEST(SvgKit, FrameMapsTheAxesOntoItsBox) {
  const Frame f{10, 20, 200, 100, Axis{0, 4, {}}, Axis{-1, 1, {}}};
  EXPECT_EQ(f.X(0), 10);
  EXPECT_EQ(f.X(4), 210);
  // A quarter of the x range is a quarter of the width: 10 + 200 / 4 = 60.
  EXPECT_EQ(f.X(1), 60);
  EXPECT_EQ(f.Y(-1), 120);
  EXPECT_EQ(f.Y(1), 20);
  EXPECT_DOUBLE_EQ(f.X(1e300), 220);  // 5 % of the width beyond the edge
  EXPECT_DOUBLE_EQ(f.Y(-1e300), 125);
  EXPECT_EQ(RangeOf({}), (std::pair{0.0, 1.0}));
  EXPECT_EQ(RangeOf(std::vector<double>{3, -std::numeric_limits<double>::max(), 2}),
            (std::pair{-kAxisLimit, 3.0}));
}

TEST(SvgKit, ElementsAreWrittenWithTwoDecimalsAndEscapedText) {
  // Start is not called, so the string holds just the elements added below.
  Document doc;
  doc.Line(1, 2.5, 3.333, 4, "stroke=\"#333\"");
  doc.Text(5, 6, "a < b", "fill=\"red\"");
  doc.Text(7, 8, "plain");
  EXPECT_EQ(doc.str(),
            "<line x1=\"1.00\" y1=\"2.50\" x2=\"3.33\" y2=\"4.00\" stroke=\"#333\"/>\n"
            "<text x=\"5.00\" y=\"6.00\" fill=\"red\">a &lt; b</text>\n"
            "<text x=\"7.00\" y=\"8.00\">plain</text>\n");
  EXPECT_EQ(Short(0.30000000000000004), "0.3");
  EXPECT_EQ(Short(1e-7), "1e-07");
  EXPECT_EQ(Rounded(2.71828), "2.72");
}

}  // namespace
}  // namespace evaluation::svg

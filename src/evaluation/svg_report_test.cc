#include "evaluation/svg_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace evaluation {
namespace {

using Values = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool HavePython() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// Writes `document` to a scratch file and returns its path.
std::string WriteScratch(const std::string& document, const std::string& name) {
  const std::string path = testing::TempDir() + "svg_report_" + name + ".svg";
  std::ofstream(path, std::ios::binary) << document;
  return path;
}

// Whether python's XML parser accepts every file in `paths` (one run for all:
// python takes a while to start); its error names the file that fails.
bool ParseAsXml(const std::vector<std::string>& paths) {
  std::string command =
      "python3 -c 'import sys, xml.dom.minidom\nfor p in sys.argv[1:]: xml.dom.minidom.parse(p)'";
  for (const auto& path : paths) command += " '" + path + "'";
  return std::system(command.c_str()) == 0;
}

Values Ramp(int n, double from, double step) {
  Values v;
  for (int i = 0; i < n; ++i) v.push_back(from + step * i);
  return v;
}

TEST(SvgReport, WellFormedWithTheExpectedParts) {
  struct Case {
    const char* name;
    Values truth, scores;
    std::string title;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Values manyLabels = Ramp(40, -3, 0.25);
  Values manyScores;
  for (double t : manyLabels) manyScores.push_back(0.8 * t + std::sin(t));
  const std::vector<Case> cases = {
      {"binary",
       {1, 0, 1, 0, 1},
       {0.9, 0.2, 0.4, 0.6, 0.8},
       "Spam & ham <model>",
       {"<polyline", "ROC curve (AUC = 0.833)", "label 0 (2)", "label 1 (3)", "threshold 0.5",
        "<title>Spam &amp; ham &lt;model&gt;</title>", "false positive rate", "5 documents"},
       {"<circle", "Spam & ham"}},
      {"binary with one class",
       {1, 1},
       {0.9, 0.2},
       "t",
       {"AUC = undefined", "both labels 0 and 1 are needed", "label 0 (0)"},
       {"<polyline"}},
      {"binary with a NaN score",
       {1, 0, 1},
       {kNaN, 0.2, 0.7},
       "t",
       {"AUC = 1.000", "1 with a score or label that is not a finite number is left out"},
       {"nan"}},
      {"few labels",
       {1, 2, 3, 2},
       {1.1, 2.2, 2.7, 1.8},
       "t",
       {"<circle", "y = x", "R\xC2\xB2 = ", "label 3 (1)", "<path"},
       {"<polyline", "threshold"}},
      {"strips",
       Ramp(10, 1, 1),
       Ramp(10, 1.5, 1),
       "t",
       {"<circle", ">10</text>", "label</text>"},
       {"<path", "label 1"}},
      {"label ranges",
       manyLabels,
       manyScores,
       "t",
       {"[-3, ", ", 6.75]</text>", "R\xC2\xB2 = 0."},
       {"<path"}},
      {"no finite pair",
       {1, 2},
       {kNaN, kNaN},
       "t",
       {"no pair to draw", "R\xC2\xB2 = undefined"},
       {}},
      {"no documents", {}, {}, "t", {"0 documents"}, {}},
      {"huge scores a few ulps apart",
       {1, 2, 3},
       {1e20, 1e20 + 16384, 1e20 + 32768},
       "t",
       {"<circle"},
       {"nan", "inf"}},
      {"scores at the ends of the doubles",
       {0, 1, 0},
       {-1.7e308, 1.7e308, 0},
       "t",
       {"<polyline"},
       {"nan", "inf"}},
      {"hostile title",
       {0, 1},
       {0.1, 0.9},
       "a\x01quote\"'\xE9\xC3\xA9\xEF\xBF\xBE",
       {"a\xEF\xBF\xBDquote&quot;&apos;\xEF\xBF\xBD\xC3\xA9"
        "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
       {}},
  };
  std::vector<std::string> written;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto svg = SvgReport(c.truth, c.scores, {.title = c.title});
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_TRUE(svg->starts_with("<?xml")) << *svg;
    for (const auto& piece : c.present) {
      EXPECT_NE(svg->find(piece), std::string::npos) << "missing " << piece;
    }
    for (const auto& piece : c.absent) {
      EXPECT_EQ(svg->find(piece), std::string::npos) << "unexpected " << piece;
    }
    std::string file = c.name;
    std::replace(file.begin(), file.end(), ' ', '_');
    written.push_back(WriteScratch(*svg, file));
  }
  if (!HavePython()) GTEST_SKIP() << "python3 is absent: the XML check did not run";
  EXPECT_TRUE(ParseAsXml(written));
}

TEST(SvgReport, RejectsMismatchedLengths) {
  const Values truth = {1, 0};
  const Values scores = {0.5};
  EXPECT_FALSE(SvgReport(truth, scores).has_value());
}

}  // namespace
}  // namespace evaluation

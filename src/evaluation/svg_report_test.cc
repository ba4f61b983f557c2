#include "evaluation/svg_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>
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

// The numeric value of attribute `name` in the start tag `tag`.
double Attribute(const std::string& tag, const std::string& name) {
  const std::regex pattern(" " + name + "=\"([-0-9.]+)\"");
  std::smatch m;
  if (!std::regex_search(tag, m, pattern)) return kNaN;
  return std::stod(m[1]);
}

// The start tags of the elements named `element`, in document order.
std::vector<std::string> Tags(const std::string& svg, const std::string& element) {
  std::vector<std::string> tags;
  const std::regex pattern("<" + element + " [^>]*>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    tags.push_back(it->str());
  }
  return tags;
}

// The document scales to its window, its text stays off the plotting frames
// (where the bars, curves and marks are), and every mark has a legend entry.
TEST(SvgReport, ScalesAndKeepsLabelsOffTheMarksWithALegendForEach) {
  const Values manyLabels = Ramp(10, 1, 1);
  const struct {
    const char* name;
    Values truth, scores;
    std::vector<std::string> legend;  // the legend's texts
  } cases[] = {
      {"binary",
       {1, 0, 1, 0, 1, 0, 0, 0},
       {0.9, 0.2, 0.4, 0.6, 0.8, 0.1, 0.15, 0.3},
       {"ROC curve", "chance (AUC 0.5)", "label 0 (5)", "label 1 (3)", "threshold 0.5"}},
      {"few labels",
       {1, 2, 3, 2},
       {1.1, 2.2, 2.7, 1.8},
       {"document", "y = x (exact)", "label 1 (1)", "label 2 (2)", "label 3 (1)"}},
      {"strips",
       manyLabels,
       Ramp(10, 1.5, 1),
       {"document", "y = x (exact)", "a document&apos;s score", "median score"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto svg = SvgReport(c.truth, c.scores);
    ASSERT_TRUE(svg) << svg.error();
    const std::string root = Tags(*svg, "svg").at(0);
    EXPECT_NE(root.find(" viewBox=\"0 0 "), std::string::npos) << root;
    EXPECT_EQ(root.find(" width="), std::string::npos) << root;
    EXPECT_EQ(root.find(" height="), std::string::npos) << root;

    // The frames: the panels' boxes.
    struct Box {
      double left, top, right, bottom;
    };
    std::vector<Box> frames;
    for (const std::string& rect : Tags(*svg, "rect")) {
      if (rect.find("fill=\"#fafafa\"") == std::string::npos) continue;
      const double x = Attribute(rect, "x"), y = Attribute(rect, "y");
      frames.push_back({x, y, x + Attribute(rect, "width"), y + Attribute(rect, "height")});
    }
    ASSERT_EQ(frames.size(), 2u);
    // A line of text spans about 14 units above its baseline and 4 below.
    for (const std::string& text : Tags(*svg, "text")) {
      const double x = Attribute(text, "x"), y = Attribute(text, "y");
      for (const Box& f : frames) {
        const bool inside = x > f.left && x < f.right && y + 4 > f.top && y - 14 < f.bottom;
        EXPECT_FALSE(inside) << text;
      }
    }

    const std::size_t legend = svg->find("<g class=\"legend\">");
    ASSERT_NE(legend, std::string::npos);
    std::vector<std::string> entries;
    const std::regex entry("<text [^>]*>([^<]*)</text>");
    for (std::size_t at = legend; (at = svg->find("<g class=\"legend\">", at)) != std::string::npos;
         ++at) {
      const std::string group = svg->substr(at, svg->find("</g>", at) - at);
      for (auto it = std::sregex_iterator(group.begin(), group.end(), entry);
           it != std::sregex_iterator(); ++it) {
        entries.push_back((*it)[1]);
      }
    }
    EXPECT_EQ(entries, c.legend);
  }
}

// The histogram's bars, read back from its paths: per group, the height of
// each of its bins above the baseline (the path's first point).
std::vector<std::vector<double>> HistogramHeights(const std::string& svg) {
  std::vector<std::vector<double>> groups;
  const std::regex point("[ML](-?[0-9.]+),(-?[0-9.]+)");
  for (const std::string& tag : Tags(svg, "path")) {
    if (tag.find("fill-opacity=\"0.3\"") == std::string::npos) continue;
    std::vector<double> ys;
    for (auto it = std::sregex_iterator(tag.begin(), tag.end(), point);
         it != std::sregex_iterator(); ++it) {
      ys.push_back(std::stod((*it)[2]));
    }
    // M, then two points per bin, then the end.
    std::vector<double>& heights = groups.emplace_back();
    for (std::size_t at = 1; at + 1 < ys.size(); at += 2) heights.push_back(ys[0] - ys[at]);
  }
  return groups;
}

// A score equal to the highest lands in the last bin, the lowest in the
// first, and nothing anywhere else.
TEST(SvgReport, HistogramBinsHoldTheExtremeScores) {
  const auto svg = SvgReport(Values{0, 1, 1, 0, 1}, Values{0.25, 2, 2, 0.25, 2});
  ASSERT_TRUE(svg) << svg.error();
  const auto groups = HistogramHeights(*svg);
  ASSERT_EQ(groups.size(), 2u);  // labels 0 and 1
  for (const auto& heights : groups) ASSERT_EQ(heights.size(), 20u);
  const double bar = groups[0][0];  // two documents
  EXPECT_GT(bar, 0);
  EXPECT_NEAR(groups[1][19], 1.5 * bar, 0.02) << "three documents";
  for (int b = 1; b < 20; ++b) EXPECT_EQ(groups[0][b], 0) << b;
  for (int b = 0; b < 19; ++b) EXPECT_EQ(groups[1][b], 0) << b;
}

// Each strip's median bar against the median worked by hand, placed on the
// score axis by the documents' own marks: odd and even groups, unsorted.
TEST(SvgReport, StripMediansOfOddAndEvenGroups) {
  // Labels 1 … 5 (too many for histograms), scores in 0 … 4.
  const Values truth = {1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 5, 5};
  const Values scores = {0, 4, 3, 1, 4, 0, 4, 0, 1, 2, 3, 1};
  const Values medians = {2, 2, 1, 2, 2};  // per label
  const auto svg = SvgReport(truth, scores);
  ASSERT_TRUE(svg) << svg.error();
  // The marks are the lines without a style of their own, group by group
  // (labels ascending), each group's in the input's order.
  std::vector<double> marks, bars;
  for (const std::string& line : Tags(*svg, "line")) {
    if (line.ends_with("\" />")) marks.push_back(Attribute(line, "x1"));
    if (line.find("stroke-width=\"3\"") != std::string::npos) bars.push_back(Attribute(line, "x1"));
  }
  ASSERT_EQ(marks.size(), scores.size()) << *svg;
  // Score 0 is the first mark and score 4 the second.
  const double x0 = marks[0];
  const double perScore = (marks[1] - x0) / 4;
  ASSERT_GT(perScore, 0);
  ASSERT_GE(bars.size(), medians.size());  // the legend's sample comes after
  for (std::size_t g = 0; g < medians.size(); ++g) {
    EXPECT_NEAR(bars[g], x0 + medians[g] * perScore, 0.02) << "label " << g + 1;
  }
}

// The value of attribute `name` in the start tag `tag`, as written.
std::string AttributeText(const std::string& tag, const std::string& name) {
  const std::regex pattern(" " + name + "=\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(tag, m, pattern) ? m[1].str() : "(missing)";
}

// Several methods' scores: one curve (or set of dots) each, in a colour of
// its own, each the one its scores give alone, named with its figure in the
// legend; the distribution is the first's.
TEST(SvgReport, SeveralSeriesEachDrawnAndNamed) {
  const Values truth = {1, 0, 1, 0};
  const Values first = {0.9, 0.1, 0.8, 0.2};    // AUC 1
  const Values second = {0.1, 0.9, 0.8, kNaN};  // AUC 0 on the three finite pairs
  const ScoreSeries both[] = {{"trainer", first}, {"train", second}};
  auto svg = SvgReport(truth, both);
  ASSERT_TRUE(svg) << svg.error();
  const std::vector<std::string> curves = Tags(*svg, "polyline");
  ASSERT_EQ(curves.size(), 2u) << *svg;
  EXPECT_NE(AttributeText(curves[0], "stroke"), AttributeText(curves[1], "stroke"));
  for (std::size_t k = 0; k < 2; ++k) {
    auto alone = SvgReport(truth, k == 0 ? first : second);
    ASSERT_TRUE(alone);
    EXPECT_EQ(AttributeText(curves[k], "points"),
              AttributeText(Tags(*alone, "polyline").at(0), "points"))
        << k;
  }
  for (const std::string piece :
       {">ROC curves</text>", ">trainer (AUC 1.000)</text>", ">train (AUC 0.000)</text>",
        ">Score distribution per label (trainer)</text>", ">label 1 (2)</text>",
        "4 documents; train: 1 with a score or label that is not a finite number is left out"}) {
    EXPECT_NE(svg->find(piece), std::string::npos) << "missing " << piece;
  }
  EXPECT_EQ(svg->find("ROC curve (AUC"), std::string::npos);

  const Values values = {1, 2, 3};
  const Values reversed = {3, 2, 1};
  const ScoreSeries scattered[] = {{"trainer", values}, {"train", reversed}};
  auto scatter = SvgReport(values, scattered);
  ASSERT_TRUE(scatter) << scatter.error();
  std::vector<std::string> fills;
  for (const std::string& g : Tags(*scatter, "g")) {
    if (g.find("fill-opacity") != std::string::npos) fills.push_back(AttributeText(g, "fill"));
  }
  ASSERT_EQ(fills.size(), 2u) << *scatter;
  EXPECT_NE(fills[0], fills[1]);
  EXPECT_EQ(Tags(*scatter, "circle").size(), 2 * values.size() + 2);  // and two in the legend
  for (const std::string piece :
       {">trainer (R\xC2\xB2 1.000)</text>", ">train (R\xC2\xB2 -3.000)</text>"})
    EXPECT_NE(scatter->find(piece), std::string::npos) << "missing " << piece;

  EXPECT_FALSE(SvgReport(truth, std::span<const ScoreSeries>()).has_value());
  const ScoreSeries shorter[] = {{"trainer", first}, {"train", values}};
  EXPECT_FALSE(SvgReport(truth, shorter).has_value());
  if (!HavePython()) GTEST_SKIP() << "python3 is absent: the XML check did not run";
  EXPECT_TRUE(ParseAsXml({WriteScratch(*svg, "several_roc"), WriteScratch(*scatter, "several")}));
}

// With probabilities a second row: the reliability diagram, a dot per
// non-empty bin at (its mean probability, its share of ones) as worked by
// hand, and the bins' counts; text stays off the four frames, the same input
// gives the same bytes, and without probabilities the page is as before.
TEST(SvgReport, ReliabilityRowWithProbabilities) {
  const Values truth = {1, 0, 1, 1, 0, 0, 1, 0};
  const Values p = {0.05, 0.15, 0.12, 0.95, 1.0, 0.1, 0.55, 0.5};
  const ScoreSeries lone[] = {{"", p, p}};
  const auto svg = SvgReport(truth, lone);
  ASSERT_TRUE(svg) << svg.error();
  EXPECT_EQ(*svg, *SvgReport(truth, lone));
  EXPECT_NE(Tags(*svg, "svg").at(0).find("viewBox=\"0 0 1080.00 1190.00\""), std::string::npos);
  EXPECT_NE(Tags(*SvgReport(truth, p), "svg").at(0).find("viewBox=\"0 0 1080.00 650.00\""),
            std::string::npos);
  for (const std::string piece :
       {">Reliability of P(label 1)</text>", ">Documents per probability bin</text>",
        ">perfectly calibrated</text>", "<title>3</title>", ">3</text>",
        "probabilities [0.9, 1]: 2 documents, mean probability 0.975, share of label 1 0.500"}) {
    EXPECT_NE(svg->find(piece), std::string::npos) << "missing " << piece;
  }
  // The bins' dots (the legend's close their tag), in bin order.
  const Values mean = {0.05, (0.15 + 0.12 + 0.1) / 3, 0.525, 0.975};
  const Values share = {1, 1.0 / 3, 0.5, 0.5};
  std::vector<std::string> dots;
  for (const std::string& c : Tags(*svg, "circle")) {
    if (!c.ends_with("/>")) dots.push_back(c);
  }
  ASSERT_EQ(dots.size(), mean.size()) << *svg;
  for (std::size_t b = 0; b < dots.size(); ++b) {
    EXPECT_NEAR(Attribute(dots[b], "cx"), 90 + 380 * mean[b], 0.006) << b;
    EXPECT_NEAR(Attribute(dots[b], "cy"), 660 + 340 * (1 - share[b]), 0.006) << b;
  }
  std::size_t frames = 0;
  for (const std::string& rect : Tags(*svg, "rect")) {
    if (rect.find("fill=\"#fafafa\"") == std::string::npos) continue;
    ++frames;
    const double left = Attribute(rect, "x"), top = Attribute(rect, "y");
    const double right = left + Attribute(rect, "width"), bottom = top + Attribute(rect, "height");
    for (const std::string& text : Tags(*svg, "text")) {
      const double x = Attribute(text, "x"), y = Attribute(text, "y");
      // The counts over the bars sit inside the count panel's frame, above the bars.
      if (left == 660 && top == 660) continue;
      EXPECT_FALSE(x > left && x < right && y + 4 > top && y - 14 < bottom) << text;
    }
  }
  EXPECT_EQ(frames, 4u);

  // Two methods, one with probabilities: the row draws that one, named.
  const Values scores = {0.9, 0.1, 0.8, 0.7, 0.2, 0.3, 0.6, 0.4};
  const ScoreSeries two[] = {{"trainer", scores}, {"train", scores, p}};
  const auto both = SvgReport(truth, two);
  ASSERT_TRUE(both) << both.error();
  EXPECT_NE(both->find(">train: a bin (dot area: its documents)</text>"), std::string::npos);
  EXPECT_EQ(both->find("trainer: a bin"), std::string::npos);
  const ScoreSeries shorter[] = {{"train", scores, Values{0.5}}};
  EXPECT_FALSE(SvgReport(truth, shorter).has_value());
  if (!HavePython()) GTEST_SKIP() << "python3 is absent: the XML check did not run";
  EXPECT_TRUE(
      ParseAsXml({WriteScratch(*svg, "reliability"), WriteScratch(*both, "reliability_both")}));
}

TEST(SvgReport, ANoticeSaysWhyThereIsNoPicture) {
  const std::string svg = SvgNotice("result_classifier: held out 20 %",
                                    {"status: diverged (60 records, no figures)", "",
                                     "training diverged: " + std::string(300, 'x') + " <end>"});
  EXPECT_TRUE(svg.starts_with("<?xml")) << svg;
  EXPECT_NE(svg.find(">status: diverged (60 records, no figures)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">&lt;end&gt;</text>"), std::string::npos) << "the long line is not wrapped";
  EXPECT_EQ(Tags(svg, "text").size(), 5u);  // the title, and four lines (none for the empty one)
  EXPECT_EQ(Tags(svg, "svg").at(0).find(" width="), std::string::npos);
  if (!HavePython()) GTEST_SKIP() << "python3 is absent: the XML check did not run";
  EXPECT_TRUE(ParseAsXml({WriteScratch(svg, "notice")}));
}

TEST(SvgReport, RejectsMismatchedLengths) {
  const Values truth = {1, 0};
  const Values scores = {0.5};
  EXPECT_FALSE(SvgReport(truth, scores).has_value());
}

}  // namespace
}  // namespace evaluation

#include "evaluation/svg_class_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace evaluation {
namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

ValueClassFigures Figures(int k, std::size_t perClass) {
  std::vector<double> classes;
  std::vector<double> truth;
  std::vector<double> predicted;
  for (int c = 0; c < k; ++c) {
    classes.push_back(c);
    for (std::size_t i = 0; i < perClass + static_cast<std::size_t>(c); ++i) {
      truth.push_back(c);
      predicted.push_back(i % 3 == 0 ? (c + 1) % k : c);
    }
  }
  auto f = ClassesOfValues(classes, truth, predicted, 0);
  EXPECT_TRUE(f) << f.error();
  return *f;
}

// Well-formed XML with a cell per pair of drawn classes (each titled with its
// count), two bars per class, the figures under the title, the title
// escaped; beyond kMaxClassesDrawn classes the most frequent are drawn and
// the note says so.
TEST(SvgClassReport, DrawsTheMatrixAndBarsOfTheDrawnClasses) {
  const std::string small = SvgClassReport(Figures(3, 6), "a <b> & c");
  EXPECT_EQ(Count(small, "<title>true "), 9u);
  EXPECT_EQ(Count(small, "fill=\"#1f77b4\"><title>class "), 3u);  // precision
  EXPECT_EQ(Count(small, "fill=\"#d62728\"><title>class "), 3u);  // recall
  EXPECT_NE(small.find("true 1, predicted 2: 3</title>"), std::string::npos);
  EXPECT_NE(small.find("accuracy 0."), std::string::npos);
  EXPECT_NE(small.find("a &lt;b&gt; &amp; c"), std::string::npos);

  const std::string large = SvgClassReport(Figures(40, 3), "many");
  EXPECT_EQ(Count(large, "<title>true "), kMaxClassesDrawn * kMaxClassesDrawn);
  EXPECT_NE(large.find("the 30 most frequent of 40 classes drawn"), std::string::npos);
  // The most frequent are the last ten classes (each has one more document).
  EXPECT_NE(large.find("true 39, predicted 39"), std::string::npos);
  EXPECT_EQ(large.find("true 9, predicted 9"), std::string::npos);

  // With the predicted class's reliability bins, a second row of the page,
  // its words those of classes; without them, no such row.
  const std::vector<double> right = {1, 0, 1, 1};
  const std::vector<double> p = {0.95, 0.55, 0.75, 0.72};
  const std::string reliable = SvgClassReport(Figures(3, 6), "r", {}, Reliability(right, p));
  EXPECT_NE(reliable.find("Reliability of P(predicted class)"), std::string::npos);
  EXPECT_NE(reliable.find("2 documents, mean probability 0.735, share of right predictions 1"),
            std::string::npos);
  EXPECT_EQ(small.find("Reliability"), std::string::npos);
  EXPECT_GT(reliable.size(), small.size());

  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::string command =
      "python3 -c 'import sys, xml.dom.minidom\nfor p in sys.argv[1:]: xml.dom.minidom.parse(p)'";
  for (const auto& [name, svg] :
       {std::pair{"small", small}, std::pair{"large", large}, std::pair{"reliable", reliable}}) {
    const std::string path = testing::TempDir() + "svg_class_report_" + name + ".svg";
    std::ofstream(path, std::ios::binary) << svg;
    command += " '" + path + "'";
  }
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace evaluation

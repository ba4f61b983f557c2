/*
 * Draws class figures as one SVG page by appending elements to a single document from top to
 * bottom. The list of drawn classes is settled first; the matrix and the bars both walk it, so row
 * i of one and band i of the other show the same class. The figures are still looked up by the
 * class's own index, not by its drawn position. Later elements paint over earlier ones, so frames,
 * shapes and labels depend on the order of the calls, and the closing tag has to come last.
 */
#include "evaluation/svg_class_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "evaluation/svg_kit.h"
#include "evaluation/svg_panels.h"
#include "evaluation/svg_reliability.h"

namespace evaluation {
namespace {

using panels::kHeight;
using panels::kWidth;

constexpr double kTop = 130;
constexpr double kMatrixLeft = 110;
constexpr double kMatrixSize = 360;
constexpr double kBarsLeft = 640;
constexpr double kBarsWidth = 380;
constexpr double kBarsHeight = 360;
constexpr const char* kPrecisionColour = "#1f77b4";
constexpr const char* kRecallColour = "#d62728";

std::string Three(const std::optional<double>& v) {
  // An undefined figure is spelled out, so that it cannot be read as a score of 0.
  if (!v) return "undefined";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", *v);
  return buffer;
}

// The share `t` (0..1) as a shade from white to blue.
std::string Shade(double t) {
  // The clamp keeps every channel within 0 to 255, so two hex digits each are enough. A share of
  // 0.5 gives 143, 187 and 218, that is #8fbbda.
  t = std::clamp(t, 0.0, 1.0);
  const auto mix = [&](int from, int to) {
    return static_cast<int>(std::lround(from + (to - from) * t));
  };
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", mix(255, 0x1f), mix(255, 0x77),
                mix(255, 0xb4));
  return buffer;
}

}  // namespace

std::string SvgClassReport(const ValueClassFigures& f, const std::string& title,
                           const std::string& warning,
                           const std::vector<ReliabilityBin>& reliability) {
  const ClassFigures& m = f.model;
  const std::size_t k = f.values.size();
  // The page grows only when there are bins to draw, and the note at the bottom is placed from
  // this height, so it moves down with the page.
  const double height = kHeight + (reliability.empty() ? 0 : panels::kSecondRow);
  svg::Document doc;
  doc.Start(kWidth, height, title);
  double y = 62;
  doc.Text(kWidth / 2, y,
           "accuracy " + Three(m.accuracy) + " (majority baseline " + Three(f.baseline.accuracy) +
               "), macro F1 " + Three(m.macroF1) + " (" + Three(f.baseline.macroF1) +
               "), weighted F1 " + Three(m.weightedF1) + " (" + Three(f.baseline.weightedF1) + ")",
           "text-anchor=\"middle\"");
  // Each wrapped line sits 16 below the one before, the first at y = 78. An empty warning wraps to
  // no lines and draws nothing.
  for (const std::string& line : svg::Wrap(warning, panels::kWrapAt)) {
    y += 16;
    doc.Text(kWidth / 2, y, line, "text-anchor=\"middle\" fill=\"#b00000\"");
  }

  // The classes drawn: all, or the most frequent true ones, in class order.
  std::vector<std::size_t> drawn(k);
  std::iota(drawn.begin(), drawn.end(), 0);
  if (k > kMaxClassesDrawn) {
    // The stable sort keeps classes of equal support in class order, so ties at the cut go to the
    // lower index and the same figures give the same picture. The second sort puts the chosen ones
    // back in class order.
    std::stable_sort(drawn.begin(), drawn.end(),
                     [&](std::size_t a, std::size_t b) { return m.support[a] > m.support[b]; });
    drawn.resize(kMaxClassesDrawn);
    std::sort(drawn.begin(), drawn.end());
  }
  const std::size_t shown = drawn.size();
  const double cell = kMatrixSize / static_cast<double>(shown);
  // The thresholds are the room that text needs in a cell. At 30 classes a cell is 360 / 30 = 12
  // and still gets its label; counts need 24, so they stop after 15 classes.
  const bool labelled = cell >= 12;
  const bool counted = cell >= 24;

  // The confusion matrix.
  doc.Text(kMatrixLeft + kMatrixSize / 2, kTop - 14, "Confusion matrix (share of each true class)",
           "text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\"");
  for (std::size_t i = 0; i < shown; ++i) {
    const std::size_t t = drawn[i];
    const double row = static_cast<double>(m.support[t]);
    for (std::size_t j = 0; j < shown; ++j) {
      const std::size_t p = drawn[j];
      // The matrix is stored row by row over all k classes, so the stride stays k even when fewer
      // are drawn.
      const std::size_t count = m.confusion[t * k + p];
      // The share is taken of the class's whole support, so a drawn row may add up to less than 1
      // when some columns are left out. A class without documents gets 0 instead of a division by
      // zero.
      const double share = row > 0 ? static_cast<double>(count) / row : 0;
      const double x = kMatrixLeft + cell * static_cast<double>(j);
      const double top = kTop + cell * static_cast<double>(i);
      doc.Raw("<rect x=\"" + svg::Num(x) + "\" y=\"" + svg::Num(top) + "\" width=\"" +
              svg::Num(cell) + "\" height=\"" + svg::Num(cell) + "\" fill=\"" + Shade(share) +
              "\" stroke=\"#ddd\"><title>true " + svg::Short(f.values[t]) + ", predicted " +
              svg::Short(f.values[p]) + ": " + std::to_string(count) + "</title></rect>\n");
      if (counted) {
        doc.Text(x + cell / 2, top + cell / 2 + 4, std::to_string(count),
                 std::string("text-anchor=\"middle\" font-size=\"11\" fill=\"") +
                     (share > 0.5 ? "white" : "#222") + "\"");
      }
    }
    if (labelled) {
      doc.Text(kMatrixLeft - 6, kTop + cell * (static_cast<double>(i) + 0.5) + 4,
               svg::Short(f.values[t]), "text-anchor=\"end\" font-size=\"11\"");
      doc.Text(kMatrixLeft + cell * (static_cast<double>(i) + 0.5), kTop + kMatrixSize + 16,
               svg::Short(f.values[t]), "text-anchor=\"middle\" font-size=\"11\"");
    }
  }
  // The outline comes after the cells, which would otherwise paint over its inner half.
  doc.Raw("<rect x=\"" + svg::Num(kMatrixLeft) + "\" y=\"" + svg::Num(kTop) + "\" width=\"" +
          svg::Num(kMatrixSize) + "\" height=\"" + svg::Num(kMatrixSize) +
          "\" fill=\"none\" stroke=\"#333\"/>\n");
  doc.Text(kMatrixLeft + kMatrixSize / 2, kTop + kMatrixSize + 38, "predicted class",
           "text-anchor=\"middle\"");
  const double yTitleX = kMatrixLeft - 50;
  const double yTitleY = kTop + kMatrixSize / 2;
  doc.Text(yTitleX, yTitleY, "true class",
           "text-anchor=\"middle\" transform=\"rotate(-90 " + svg::Num(yTitleX) + " " +
               svg::Num(yTitleY) + ")\"");

  // Precision and recall per class, the first class at the top.
  const svg::Frame bars{kBarsLeft,          kTop, kBarsWidth, kBarsHeight, svg::NiceAxis(0, 1),
                        svg::Axis{0, 1, {}}};
  doc.Axes(bars, "Precision and recall per class", "", "class");
  const double band = kBarsHeight / static_cast<double>(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::size_t c = drawn[i];
    const double top = kTop + band * static_cast<double>(i);
    // Each bar takes 0.4 of the band, at 0.1 and 0.5, so the pair touches and a fifth of a band
    // separates two classes. With 3 classes a band is 120 and the bars are 48 high, starting 12
    // and 60 below its top.
    const double h = band * 0.4;
    const auto bar = [&](double value, double at, const char* colour, const char* what) {
      doc.Raw("<rect x=\"" + svg::Num(bars.X(0)) + "\" y=\"" + svg::Num(at) + "\" width=\"" +
              svg::Num(bars.X(value) - bars.X(0)) + "\" height=\"" + svg::Num(h) + "\" fill=\"" +
              colour + "\"><title>class " + svg::Short(f.values[c]) + " " + what + " " +
              Three(value) + "</title></rect>\n");
    };
    bar(m.precision[c], top + band * 0.1, kPrecisionColour, "precision");
    bar(m.recall[c], top + band * 0.5, kRecallColour, "recall");
    if (labelled) {
      doc.Text(bars.left - 6, top + band / 2 + 4, svg::Short(f.values[c]),
               "text-anchor=\"end\" font-size=\"11\"");
    }
  }
  // Without a baseline accuracy there is no position to draw the line at.
  if (f.baseline.accuracy) {
    const double x = bars.X(*f.baseline.accuracy);
    doc.Line(x, kTop, x, kTop + kBarsHeight, "stroke=\"#999\" stroke-dasharray=\"6 4\"");
  }
  doc.Legend(
      bars, 52, 18,
      {{svg::Sample::kSwatch, std::string("fill=\"") + kPrecisionColour + "\"", "precision"},
       {svg::Sample::kSwatch, std::string("fill=\"") + kRecallColour + "\"", "recall"},
       {svg::Sample::kLine, "stroke=\"#999\" stroke-dasharray=\"6 4\"", "baseline accuracy"}});

  // The class count here is modelClasses, while the remark about drawn classes below compares with
  // k, the number of values in the figures.
  std::string note = std::to_string(m.count) + (m.count == 1 ? " document" : " documents") + ", " +
                     std::to_string(f.modelClasses) + " classes";
  if (f.unknown > 0) {
    note += "; " + std::to_string(f.unknown) + " with a label that is not a class of the model";
  }
  if (shown < k) {
    note += "; the " + std::to_string(shown) + " most frequent of " + std::to_string(k) +
            " classes drawn";
  }
  if (!reliability.empty()) {
    const std::vector<panels::ReliabilitySeries> series = {{"", 0, reliability}};
    panels::ReliabilityPanel(doc, series,
                             {"Reliability of P(predicted class)", "right predictions"});
    panels::BinCountPanel(doc, series);
  }
  doc.Text(kWidth / 2, height - 16, note, "text-anchor=\"middle\" fill=\"#444\"");
  doc.Raw("</svg>\n");
  return std::move(doc.str());
}

}  // namespace evaluation

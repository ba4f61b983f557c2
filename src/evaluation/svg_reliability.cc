/*
 * Draws the report's second row: observed shares against mean predicted probabilities on the left,
 * and document counts per bin on the right. Both panels take the same binned series and scale by
 * the largest count in any bin of any series, so sizes compare across series. Every probability
 * axis runs from 0 to 1 whatever the data. Details that do not fit in the picture go into title
 * elements inside the marks, which SVG viewers commonly show as tooltips.
 */
#include "evaluation/svg_reliability.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace evaluation::panels {
namespace {

using svg::Num;

constexpr double kTop = kPanelTop + kSecondRow;
constexpr double kSmallestDot = 2.5;
constexpr double kLargestDot = 8;

std::string Three(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);
  return buffer;
}

// Built by appending: g++ 12 warns (-Wrestrict, wrongly) on "[" + a temporary.
std::string BinName(const ReliabilityBin& b, bool last) {
  // The last bin is closed, since a probability equal to its upper end has no further bin to go
  // to.
  std::string name = "[";
  name += svg::Short(b.lo);
  name += ", ";
  name += svg::Short(b.hi);
  name += last ? "]" : ")";
  return name;
}

// Returns 0 when there are no series or all bins are empty, which ReliabilityPanel uses to tell
// that there is nothing to draw.
std::size_t MostInABin(const std::vector<ReliabilitySeries>& series) {
  std::size_t most = 0;
  for (const ReliabilitySeries& s : series) {
    for (const ReliabilityBin& b : s.bins) most = std::max(most, b.count);
  }
  return most;
}

}  // namespace

void ReliabilityPanel(svg::Document& doc, const std::vector<ReliabilitySeries>& series,
                      const ReliabilityWords& words) {
  const svg::Frame f{kLeftPanelX,        kTop, kPanelWidth, kPanelHeight, svg::NiceAxis(0, 1),
                     svg::NiceAxis(0, 1)};
  doc.Axes(f, words.title, "mean predicted probability in the bin",
           "share of " + words.outcome + " in the bin");
  doc.Line(f.X(0), f.Y(0), f.X(1), f.Y(1), kGuideStyle);
  // The lower bound of 1 keeps the divisor below from being zero.
  const double most = static_cast<double>(std::max<std::size_t>(MostInABin(series), 1));
  std::vector<svg::LegendEntry> legend;
  for (const ReliabilitySeries& s : series) {
    const std::string colour = Colour(s.colour);
    std::string points;
    std::string dots;
    for (std::size_t i = 0; i < s.bins.size(); ++i) {
      const ReliabilityBin& b = s.bins[i];
      // An empty bin has no mean or share to place, so it gets no dot and the line runs straight
      // between its neighbours.
      if (b.count == 0) continue;
      const double x = f.X(b.meanProbability);
      const double y = f.Y(b.observed);
      points += Num(x) + "," + Num(y) + " ";
      // The square root makes a dot's area, not its radius, follow the count above the smallest
      // size. A bin with a quarter of the largest count gets 2.5 + 5.5 * 0.5 = 5.25.
      const double r = kSmallestDot + (kLargestDot - kSmallestDot) *
                                          std::sqrt(static_cast<double>(b.count) / most);
      // Raw adds markup as it is, so the whole sentence is escaped here, including the series name
      // and the outcome's wording.
      dots += "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"" + Num(r) + "\"><title>" +
              svg::Escape((s.name.empty() ? "" : s.name + ", ") + "probabilities " +
                          BinName(b, i + 1 == s.bins.size()) + ": " + std::to_string(b.count) +
                          " documents, mean probability " + Three(b.meanProbability) +
                          ", share of " + words.outcome + " " + Three(b.observed)) +
              "</title></circle>\n";
    }
    const std::string line = "stroke=\"" + colour + "\" stroke-width=\"2\"";
    if (!points.empty()) {
      // The line goes first so that the dots lie over it.
      doc.Raw("<polyline points=\"" + points + "\" fill=\"none\" " + line + "/>\n");
      doc.Raw("<g fill=\"" + colour + "\" fill-opacity=\"0.7\">\n" + dots + "</g>\n");
    }
    // Added even for a series whose bins are all empty, so that it is still named.
    legend.push_back({svg::Sample::kDot, "fill=\"" + colour + "\"",
                      (s.name.empty() ? "" : s.name + ": ") + "a bin (dot area: its documents)"});
  }
  if (MostInABin(series) == 0) {
    doc.Text(f.left + f.width / 2, f.top + f.height / 2, "no probability to draw",
             "text-anchor=\"middle\" fill=\"#666\"");
  }
  legend.push_back({svg::Sample::kLine, kGuideStyle, "perfectly calibrated"});
  doc.Legend(f, kLegendGap, kLegendRow, legend);
}

void BinCountPanel(svg::Document& doc, const std::vector<ReliabilitySeries>& series) {
  // With a highest count of 50 the axis has to reach at least 55. With no documents it spans 0 to
  // 1, as an axis needs some width.
  const auto most = static_cast<double>(MostInABin(series));
  // Room over the highest bar for its count.
  const svg::Frame f{kRightPanelX,        kTop,
                     kPanelWidth,         kPanelHeight,
                     svg::NiceAxis(0, 1), svg::NiceAxis(0, std::max(1.0, most * 1.1))};
  doc.Axes(f, "Documents per probability bin", "predicted probability", "documents");
  std::vector<svg::LegendEntry> legend;
  const auto k = static_cast<double>(series.size());
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::string style = "fill=\"" + Colour(series[s].colour) + "\" fill-opacity=\"0.6\"";
    doc.Raw("<g " + style + ">\n");
    for (const ReliabilityBin& b : series[s].bins) {
      // The bars of a bin share 90 % of its width, with 5 % free on either side. For two series
      // and a bin from 0.2 to 0.3, w is 0.045: the first bar starts at 0.205, the second at 0.25
      // and ends at 0.295.
      const double w = (b.hi - b.lo) * 0.9 / k;
      const double x0 = b.lo + (b.hi - b.lo) * 0.05 + w * static_cast<double>(s);
      const double top = f.Y(static_cast<double>(b.count));
      // SVG's y grows downwards, so a rectangle starts at the bar's top and its height is the
      // baseline minus that.
      doc.Raw("<rect x=\"" + Num(f.X(x0)) + "\" y=\"" + Num(top) + "\" width=\"" +
              Num(f.X(x0 + w) - f.X(x0)) + "\" height=\"" + Num(f.Y(0) - top) + "\"><title>" +
              std::to_string(b.count) + "</title></rect>\n");
    }
    // Closed before the counts are written, so that they do not inherit the bars' colour and
    // opacity.
    doc.Raw("</g>\n");
    // The counts over the bars, for a lone method (side by side they would not fit).
    for (const ReliabilityBin& b : series[s].bins) {
      if (b.count == 0 || series.size() > 1) continue;
      const double w = (b.hi - b.lo) * 0.9 / k;
      // The same bar position as above, taken half a bar further to centre the number.
      const double middle = b.lo + (b.hi - b.lo) * 0.05 + w * (static_cast<double>(s) + 0.5);
      doc.Text(f.X(middle), f.Y(static_cast<double>(b.count)) - 3, std::to_string(b.count),
               "text-anchor=\"middle\" font-size=\"10\"");
    }
    legend.push_back({svg::Sample::kSwatch, style,
                      series[s].name.empty() ? "documents in the bin" : series[s].name});
  }
  doc.Legend(f, kLegendGap, kLegendRow, legend);
}

}  // namespace evaluation::panels

/*
 * Draws the four panels of the report's first row and prepares the data they take. FinitePairs
 * filters the input, GroupByLabel splits its scores into named groups, and the panel functions
 * turn series or groups into markup. Each panel function first finds its value range, builds a
 * frame from it, draws the axes, then the marks, and ends with the legend, whose entries reuse the
 * marks' style strings. The document is appended to in order, so what is drawn later lies on top.
 */
#include "evaluation/svg_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "evaluation/metrics.h"

namespace evaluation::panels {

using svg::Axis;
using svg::LegendEntry;
using svg::NiceAxis;
using svg::Num;
using svg::RangeOf;
using svg::Rounded;
using svg::Sample;
using svg::Short;

namespace {

constexpr int kHistogramBins = 20;
// HistogramPanel indexes this directly by group, so it must not be given more groups than there
// are colours; Colour wraps round instead.
constexpr const char* kPalette[kMaxHistogramLabels] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};

// A figure with three decimals, or "undefined".
std::string Figure(const std::optional<double>& v) {
  if (!v) return "undefined";
  // snprintf cuts a longer number to 31 characters, so a figure of huge magnitude is shortened and
  // does not overrun the buffer.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", *v);
  return buffer;
}

// The plotting frame of the first row's panel at `left`.
svg::Frame PanelFrame(double left, Axis x, Axis y) {
  return {left, kPanelTop, kPanelWidth, kPanelHeight, std::move(x), std::move(y)};
}

void Unavailable(svg::Document& doc, const svg::Frame& f, std::string_view why) {
  doc.Text(f.left + f.width / 2, f.top + f.height / 2, why, "text-anchor=\"middle\" fill=\"#666\"");
}

}  // namespace

// Series 4 gets the colour of series 0 again.
std::string Colour(std::size_t k) { return kPalette[k % kMaxHistogramLabels]; }

// Reads scores at truth's indices, so scores must be at least as long as truth. A NaN or infinity
// on either side drops the whole pair, which keeps the two result vectors aligned.
Pairs FinitePairs(std::span<const double> truth, std::span<const double> scores) {
  Pairs pairs;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (std::isfinite(truth[i]) && std::isfinite(scores[i])) {
      pairs.truth.push_back(truth[i]);
      pairs.scores.push_back(scores[i]);
    } else {
      ++pairs.dropped;
    }
  }
  return pairs;
}

// Needs at least one series, because the title of a lone one reads aucs[0].
void RocPanel(svg::Document& doc, const std::vector<Drawn>& drawn) {
  const svg::Frame f = PanelFrame(kLeftPanelX, NiceAxis(0, 1), NiceAxis(0, 1));
  std::vector<std::optional<double>> aucs;
  for (const Drawn& d : drawn) {
    const auto figures = Binary(d.pairs.truth, d.pairs.scores);
    // One entry is added per series even when there are no figures, so that aucs[k] belongs to
    // drawn[k]; the missing ones read "undefined".
    aucs.push_back(figures ? figures->auc : std::nullopt);
  }
  const bool several = drawn.size() > 1;
  doc.Axes(f, several ? "ROC curves" : "ROC curve (AUC = " + Figure(aucs[0]) + ")",
           "false positive rate", "true positive rate");
  // Drawn before the curves so that they cover it.
  doc.Line(f.X(0), f.Y(0), f.X(1), f.Y(1), kGuideStyle);
  std::vector<LegendEntry> legend;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    const auto curve = RocCurve(drawn[k].pairs.truth, drawn[k].pairs.scores);
    // A series without a curve gets no line and no legend entry, but the others keep their
    // colours, since those follow k and not the number drawn.
    if (!curve || curve->empty()) continue;
    std::string points;
    for (const RocPoint& p : *curve) {
      points += Num(f.X(p.falsePositiveRate)) + "," + Num(f.Y(p.truePositiveRate)) + " ";
    }
    const std::string style = "stroke=\"" + Colour(k) + "\" stroke-width=\"2.5\"";
    doc.Raw("<polyline points=\"" + points + "\" fill=\"none\" " + style + "/>\n");
    legend.push_back({Sample::kLine, style,
                      several ? drawn[k].name + " (AUC " + Figure(aucs[k]) + ")" : "ROC curve"});
  }
  // Has to come before the chance entry is added: up to here an empty legend means that no curve
  // was drawn.
  if (legend.empty()) Unavailable(doc, f, "undefined: both labels 0 and 1 are needed");
  legend.push_back({Sample::kLine, kGuideStyle, "chance (AUC 0.5)"});
  doc.Legend(f, kLegendGap, kLegendRow, legend);
}

// Needs at least one series, as the lone title reads r2s[0].
void ScatterPanel(svg::Document& doc, const std::vector<Drawn>& drawn) {
  std::vector<double> all;
  std::vector<std::optional<double>> r2s;
  for (const Drawn& d : drawn) {
    all.insert(all.end(), d.pairs.truth.begin(), d.pairs.truth.end());
    all.insert(all.end(), d.pairs.scores.begin(), d.pairs.scores.end());
    const auto figures = Regression(d.pairs.truth, d.pairs.scores);
    r2s.push_back(figures ? figures->r2 : std::nullopt);
  }
  // Without any pair this gives 0 and 1, so the frame and the guide line can still be drawn.
  const auto [lo, hi] = RangeOf(all);
  // Truth and scores share one axis, which makes y = x the frame's diagonal and lets distances
  // from it be compared across the panel.
  const Axis axis = NiceAxis(lo, hi);
  const svg::Frame f = PanelFrame(kLeftPanelX, axis, axis);
  const bool several = drawn.size() > 1;
  doc.Axes(f,
           several ? "Predicted against true"
                   : "Predicted against true (R\xC2\xB2 = " + Figure(r2s[0]) + ")",
           "true value", "predicted score");
  doc.Line(f.X(axis.lo), f.Y(axis.lo), f.X(axis.hi), f.Y(axis.hi), kGuideStyle);
  std::vector<LegendEntry> legend;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    const Pairs& pairs = drawn[k].pairs;
    const std::string style = "fill=\"" + Colour(k) + "\" fill-opacity=\"0.5\"";
    // Added before the check for pairs, so a series with nothing to draw is still named with its
    // figure.
    legend.push_back(
        {Sample::kDot, style,
         several ? drawn[k].name + " (R\xC2\xB2 " + Figure(r2s[k]) + ")" : "document"});
    if (pairs.truth.empty()) continue;
    // The group carries the style once for all its circles, which keeps the markup small when
    // there are many pairs.
    doc.Raw("<g " + style + ">\n");
    for (std::size_t i = 0; i < pairs.truth.size(); ++i) {
      doc.Raw("<circle cx=\"" + Num(f.X(pairs.truth[i])) + "\" cy=\"" + Num(f.Y(pairs.scores[i])) +
              "\" r=\"2.5\"/>\n");
    }
    doc.Raw("</g>\n");
  }
  if (all.empty()) Unavailable(doc, f, "no pair to draw");
  legend.push_back({Sample::kLine, kGuideStyle, "y = x (exact)"});
  doc.Legend(f, kLegendGap, kLegendRow, legend);
}

void HistogramPanel(svg::Document& doc, std::string_view title, const std::vector<Group>& groups,
                    const Pairs& pairs, std::optional<double> marker) {
  auto [lo, hi] = RangeOf(pairs.scores);
  // Equal ends would make the bin width zero. With every score at 3 the range becomes 2.5 to 3.5,
  // the bins are 0.05 wide and the scores fall in bin 10.
  if (!(hi > lo)) {
    lo -= 0.5;
    hi += 0.5;
  }
  const double width = (hi - lo) / kHistogramBins;
  std::vector<std::vector<std::size_t>> counts;
  // Starting at 1 gives the count axis a span even when no group has a score.
  std::size_t most = 1;
  for (const Group& g : groups) {
    std::vector<std::size_t>& c = counts.emplace_back(kHistogramBins, 0);
    for (double s : g.scores) {
      // The highest score would land one past the end: over 0 to 10 the width is 0.5, and a score
      // of 10 gives 20, clamped to bin 19. Scores outside the range go to the first or last bin.
      const double bin = std::clamp((s - lo) / width, 0.0, kHistogramBins - 1.0);
      most = std::max(most, ++c[static_cast<std::size_t>(bin)]);
    }
  }
  // NiceAxis may widen the range for round ticks; the bins keep lo and hi, so the outline can
  // start and end inside the frame.
  svg::Frame f = PanelFrame(kRightPanelX, NiceAxis(lo, hi), NiceAxis(0, static_cast<double>(most)));
  doc.Axes(f, title, "score", "documents");
  std::vector<LegendEntry> legend;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Built by appending: g++ 12 warns (-Wrestrict, wrongly) on "M" + a temporary here.
    std::string path = "M";
    // The outline starts on the baseline at lo, runs along the top of each bin from its left edge
    // to its right, and returns to the baseline at hi before closing.
    path += Num(f.X(lo)) + "," + Num(f.Y(0));
    for (int b = 0; b < kHistogramBins; ++b) {
      const double y = f.Y(static_cast<double>(counts[g][static_cast<std::size_t>(b)]));
      path += " L" + Num(f.X(lo + b * width)) + "," + Num(y) + " L" +
              Num(f.X(lo + (b + 1) * width)) + "," + Num(y);
    }
    path += " L" + Num(f.X(hi)) + "," + Num(f.Y(0)) + " Z";
    const std::string style = std::string("fill=\"") + kPalette[g] +
                              "\" fill-opacity=\"0.3\" stroke=\"" + kPalette[g] +
                              "\" stroke-width=\"1.5\"";
    doc.Raw("<path d=\"" + path + "\" " + style + "/>\n");
    legend.push_back({Sample::kSwatch, style,
                      groups[g].name + " (" + std::to_string(groups[g].scores.size()) + ")"});
  }
  // A marker beyond the axis is left out, line and legend entry both, because the frame's clamping
  // would draw it at a place that is not its value.
  if (marker && *marker >= f.x.lo && *marker <= f.x.hi) {
    const std::string style = "stroke=\"#333\" stroke-dasharray=\"3 3\"";
    doc.Line(f.X(*marker), f.top, f.X(*marker), f.top + kPanelHeight, style);
    legend.push_back({Sample::kLine, style, "threshold " + Short(*marker)});
  }
  doc.Legend(f, kLegendGap, kLegendRow, legend);
}

// Needs at least one group: the row count is both a divisor and the span of the row axis.
void StripPanel(svg::Document& doc, std::string_view title, const std::vector<Group>& groups,
                const Pairs& pairs) {
  const auto [lo, hi] = RangeOf(pairs.scores);
  const double rows = static_cast<double>(groups.size());
  // Built by hand, not by NiceAxis, so that each row is exactly one unit high with its name at the
  // middle, r + 0.5.
  Axis rowAxis{0, rows, {}};
  for (std::size_t r = 0; r < groups.size(); ++r) {
    rowAxis.ticks.push_back({static_cast<double>(r) + 0.5, groups[r].name});
  }
  const svg::Frame f = PanelFrame(kRightPanelX, NiceAxis(lo, hi), rowAxis);
  doc.Axes(f, title, "score", "label");
  // Marks fill 60 % of a row's height. With 4 rows of 85 units, half is 25.5.
  const double half = 0.3 * kPanelHeight / rows;
  // Marks fade as they get denser: up to 99 scores give 0.6, 199 give 0.3, and from 399 on it
  // stays at 0.15. The + 1 avoids a division by zero when there are no scores.
  const double opacity = std::clamp(60.0 / static_cast<double>(pairs.scores.size() + 1), 0.15, 0.6);
  const std::string markStyle =
      std::string("stroke=\"") + kPalette[0] + "\" stroke-opacity=\"" + Num(opacity) + "\"";
  const std::string medianStyle = "stroke=\"black\" stroke-width=\"3\"";
  doc.Raw("<g " + markStyle + ">\n");
  for (std::size_t r = 0; r < groups.size(); ++r) {
    const double y = f.Y(static_cast<double>(r) + 0.5);
    // The style is empty because the marks inherit it from the surrounding group.
    for (double s : groups[r].scores) doc.Line(f.X(s), y - half, f.X(s), y + half, "");
  }
  doc.Raw("</g>\n");
  // A second pass, after all the marks, so that no mark covers a median bar.
  for (std::size_t r = 0; r < groups.size(); ++r) {
    // Sorts a copy, as the groups belong to the caller.
    std::vector<double> sorted = groups[r].scores;
    if (sorted.empty()) continue;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    // An even count takes the mean of the two middle scores: for 1, 2, 4, 9, mid is 2 and the
    // median is (2 + 4) / 2 = 3.
    const double median =
        sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    const double y = f.Y(static_cast<double>(r) + 0.5);
    doc.Line(f.X(median), y - half - 3, f.X(median), y + half + 3, medianStyle);
  }
  doc.Legend(f, kLegendGap, kLegendRow,
             {{Sample::kTick, markStyle, "a document's score"},
              {Sample::kTick, medianStyle, "median score"}});
}

std::vector<Group> GroupByLabel(const Pairs& pairs, bool binary) {
  // The map's order puts the groups in ascending label order. Labels must not be NaN, which would
  // break that order; FinitePairs leaves none.
  std::map<double, std::vector<double>> byLabel;
  for (std::size_t i = 0; i < pairs.truth.size(); ++i)
    byLabel[pairs.truth[i]].push_back(pairs.scores[i]);
  if (binary) {
    // try_emplace adds an empty group only where the label is absent and leaves existing scores
    // alone.
    byLabel.try_emplace(0.0);
    byLabel.try_emplace(1.0);
  }
  std::vector<Group> groups;
  if (byLabel.size() <= kMaxStrips) {
    for (auto& [label, scores] : byLabel) {
      // The prefix goes with label counts small enough for histograms, whose legend needs it; with
      // more labels the names are bare numbers.
      groups.push_back({(byLabel.size() <= kMaxHistogramLabels ? "label " : "") + Short(label),
                        std::move(scores)});
    }
    return groups;
  }
  // There are more than kMaxStrips distinct labels here, so hi is above lo. Labels 0 to 24 give a
  // width of 2 and the ranges [0, 2) to [22, 24].
  const double lo = byLabel.begin()->first;
  const double hi = byLabel.rbegin()->first;
  const double width = (hi - lo) / kMaxStrips;
  for (std::size_t r = 0; r < kMaxStrips; ++r) {
    const double from = lo + width * static_cast<double>(r);
    const bool last = r + 1 == kMaxStrips;
    std::string name = "[";
    name += Rounded(from) + ", " + Rounded(last ? hi : from + width) + (last ? "]" : ")");
    // All ranges are made before any score is placed, so one without labels still keeps its row.
    groups.push_back({std::move(name), {}});
  }
  for (auto& [label, scores] : byLabel) {
    // With labels 0 to 24, label 5 goes to range 2, while the highest gives 12 and is pulled back
    // to 11, the closed last range.
    const auto r = std::min(kMaxStrips - 1, static_cast<std::size_t>((label - lo) / width));
    groups[r].scores.insert(groups[r].scores.end(), scores.begin(), scores.end());
  }
  return groups;
}

}  // namespace evaluation::panels

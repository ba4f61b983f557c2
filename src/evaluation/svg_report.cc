#include "evaluation/svg_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "base/unicode/utf8.h"

namespace evaluation {
namespace {

constexpr double kWidth = 1080;
constexpr double kHeight = 650;
constexpr double kPanelTop = 120;
constexpr double kPanelWidth = 380;
constexpr double kPanelHeight = 340;
constexpr double kLeftPanelX = 90;
constexpr double kRightPanelX = 660;
constexpr int kHistogramBins = 20;
// Legends sit under their panel, below the axis title, in two columns.
constexpr double kLegendTop = kPanelTop + kPanelHeight + 72;
constexpr double kLegendRow = 18;
// Long lines of text are wrapped at about this many characters.
constexpr std::size_t kWrapAt = 130;
// Axes end within ±kAxisLimit, so that their widths stay finite.
constexpr double kAxisLimit = 1e300;
// The dashed grey of reference lines (chance, y = x).
constexpr const char* kGuideStyle = "stroke=\"#999\" stroke-dasharray=\"6 4\"";
constexpr const char* kPalette[kMaxHistogramLabels] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};

// A coordinate or length in the document.
std::string Num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// A value as a reader wants it on an axis or in a legend.
std::string Short(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// Three significant digits, for label ranges.
std::string Rounded(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3g", v);
  return buffer;
}

std::string Figure(const std::optional<double>& v) {
  if (!v) return "undefined";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", *v);
  return buffer;
}

// The length of the UTF-8 sequence at text[i] when it is well formed and
// encodes a character XML allows, else 0.
std::size_t XmlCharLength(std::string_view text, std::size_t i) {
  char32_t code = 0;
  const int length = unicode::DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data() + i),
                                         text.size() - i, code);
  if (length == 0 || code == 0xFFFE || code == 0xFFFF) return 0;
  return static_cast<std::size_t>(length);
}

// Text content or an attribute value: markup characters escaped; control
// characters and bytes outside allowed UTF-8 sequences become U+FFFD.
std::string Escape(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = XmlCharLength(text, i);
      out += length == 0 ? kReplacement : text.substr(i, length);
      i += std::max<std::size_t>(length, 1);
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c < 0x20 || c == 0x7F ? kReplacement : std::string_view(&text[i], 1);
    }
    ++i;
  }
  return out;
}

// `text` in lines of at most about `width` bytes, broken at spaces (a word
// longer than that gets a line of its own).
std::vector<std::string> Wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!word.empty()) {
      if (!line.empty()) line += ' ';
      line += word;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

struct Tick {
  double value;
  std::string label;
};

// A value range and its labelled ticks.
struct Axis {
  double lo;
  double hi;
  std::vector<Tick> ticks;
};

// About `target` ticks at 1, 2 or 5 times a power of ten, the range widened
// to whole steps. An empty range is widened around its value first; values
// beyond ±kAxisLimit are cut to it, so that widths stay finite. A range too
// narrow for its magnitude to step through (spread far below the values'
// precision) gets just its two ends as ticks.
Axis NiceAxis(double lo, double hi, int target = 5) {
  constexpr double kMaxTicks = 100;
  constexpr double kExactSteps = 0x1.0p50;  // k + 1 still exact below this
  lo = std::clamp(lo, -kAxisLimit, kAxisLimit);
  hi = std::clamp(hi, -kAxisLimit, kAxisLimit);
  if (!(hi > lo)) {
    const double pad = lo == 0 ? 1 : std::abs(lo) / 2;
    lo -= pad;
    hi += pad;
  }
  const double rough = (hi - lo) / target;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power * 10;
  for (double factor : {1.0, 2.0, 5.0}) {
    if (power * factor >= rough) {
      step = power * factor;
      break;
    }
  }
  const double first = std::floor(lo / step);
  const double last = std::ceil(hi / step);
  if (!(last - first <= kMaxTicks) || std::abs(first) > kExactSteps ||
      std::abs(last) > kExactSteps) {
    return {lo, hi, {{lo, Short(lo)}, {hi, Short(hi)}}};
  }
  Axis axis{first * step, last * step, {}};
  for (double k = first; k <= last; k += 1) axis.ticks.push_back({k * step, Short(k * step)});
  return axis;
}

// A plotting area and the axes that map values into it.
struct Frame {
  double left;
  double top;
  Axis x;
  Axis y;
  // Values beyond the axes (cut at ±kAxisLimit) land off the frame, at most
  // kOffFrame from it.
  double X(double v) const {
    return left + std::clamp((v - x.lo) / (x.hi - x.lo), -kOffFrame, 1 + kOffFrame) * kPanelWidth;
  }
  double Y(double v) const {
    return top + kPanelHeight -
           std::clamp((v - y.lo) / (y.hi - y.lo), -kOffFrame, 1 + kOffFrame) * kPanelHeight;
  }
  static constexpr double kOffFrame = 0.05;
};

// How a legend entry shows its mark.
enum class Sample { kLine, kSwatch, kDot, kTick };

struct LegendEntry {
  Sample sample;
  std::string style;  // the mark's presentation attributes
  std::string text;
};

class Document {
 public:
  // The document's start: the root element, scaled to its window by its view
  // box alone, its title and a white background.
  void Start(double width, double height, std::string_view title) {
    Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
        Num(width) + " " + Num(height) +
        "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" font-size=\"13\">\n");
    Raw("<title>" + Escape(title) + "</title>\n");
    Raw("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
    Text(width / 2, 38, title, "text-anchor=\"middle\" font-size=\"20\" font-weight=\"bold\"");
  }

  // A legend for the panel at `left`: under it, outside the frame, each
  // entry a sample of its mark and its text; in two columns when the texts
  // are short enough for them.
  void Legend(double left, const std::vector<LegendEntry>& entries) {
    constexpr std::size_t kShortText = 20;  // characters that fit half a panel's width
    std::size_t columns = 2;
    for (const LegendEntry& e : entries) {
      if (e.text.size() > kShortText) columns = 1;
    }
    Raw("<g class=\"legend\">\n");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const LegendEntry& e = entries[i];
      const double x = left + static_cast<double>(i % columns) * kPanelWidth / 2;
      const double y = kLegendTop + kLegendRow * static_cast<double>(i / columns);
      switch (e.sample) {
        case Sample::kLine:
          Line(x, y - 4, x + 24, y - 4, e.style);
          break;
        case Sample::kSwatch:
          Raw("<rect x=\"" + Num(x + 6) + "\" y=\"" + Num(y - 10) +
              "\" width=\"12\" height=\"12\" " + e.style + "/>\n");
          break;
        case Sample::kDot:
          Raw("<circle cx=\"" + Num(x + 12) + "\" cy=\"" + Num(y - 4) + "\" r=\"2.5\" " + e.style +
              "/>\n");
          break;
        case Sample::kTick:
          Line(x + 12, y - 11, x + 12, y + 3, e.style);
          break;
      }
      Text(x + 30, y, e.text);
    }
    Raw("</g>\n");
  }

  void Line(double x1, double y1, double x2, double y2, std::string_view style) {
    out_ += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
            Num(y2) + "\" " + std::string(style) + "/>\n";
  }
  void Text(double x, double y, std::string_view text, std::string_view style = "") {
    out_ += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\"" +
            (style.empty() ? "" : " " + std::string(style)) + ">" + Escape(text) + "</text>\n";
  }
  void Raw(std::string_view markup) { out_ += markup; }
  std::string& str() { return out_; }

  // The frame's box, ticks, tick labels, axis titles and panel title.
  void Axes(const Frame& f, std::string_view title, std::string_view xTitle,
            std::string_view yTitle) {
    const double bottom = f.top + kPanelHeight;
    Raw("<rect x=\"" + Num(f.left) + "\" y=\"" + Num(f.top) + "\" width=\"" + Num(kPanelWidth) +
        "\" height=\"" + Num(kPanelHeight) + "\" fill=\"#fafafa\" stroke=\"#333\"/>\n");
    for (const Tick& t : f.x.ticks) {
      Line(f.X(t.value), bottom, f.X(t.value), bottom + 5, "stroke=\"#333\"");
      Text(f.X(t.value), bottom + 20, t.label, "text-anchor=\"middle\"");
    }
    for (const Tick& t : f.y.ticks) {
      Line(f.left - 5, f.Y(t.value), f.left, f.Y(t.value), "stroke=\"#333\"");
      Text(f.left - 8, f.Y(t.value) + 4, t.label, "text-anchor=\"end\"");
    }
    Text(f.left + kPanelWidth / 2, f.top - 12, title,
         "text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\"");
    Text(f.left + kPanelWidth / 2, bottom + 42, xTitle, "text-anchor=\"middle\"");
    std::size_t widest = 0;
    for (const Tick& t : f.y.ticks) widest = std::max(widest, t.label.size());
    const double yTitleX = f.left - std::max(50.0, 24 + 7.5 * static_cast<double>(widest));
    const double yTitleY = f.top + kPanelHeight / 2;
    Text(yTitleX, yTitleY, yTitle,
         "text-anchor=\"middle\" transform=\"rotate(-90 " + Num(yTitleX) + " " + Num(yTitleY) +
             ")\"");
  }

 private:
  std::string out_;
};

// Finite pairs only.
struct Pairs {
  std::vector<double> truth;
  std::vector<double> scores;
  std::size_t dropped = 0;
};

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

// A series' finite pairs and its name (empty for a lone series, which the
// legends call by what it draws).
struct Drawn {
  std::string name;
  Pairs pairs;
};

// The colour of series k's marks.
std::string Colour(std::size_t k) { return kPalette[k % kMaxHistogramLabels]; }

// Scores of one label (or label range), named for the legend or row.
struct Group {
  std::string name;
  std::vector<double> scores;
};

// The smallest and largest value, cut to ±kAxisLimit.
std::pair<double, double> RangeOf(std::span<const double> values) {
  if (values.empty()) return {0, 1};
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return {std::clamp(*lo, -kAxisLimit, kAxisLimit), std::clamp(*hi, -kAxisLimit, kAxisLimit)};
}

void Unavailable(Document& doc, const Frame& f, std::string_view why) {
  doc.Text(f.left + kPanelWidth / 2, f.top + kPanelHeight / 2, why,
           "text-anchor=\"middle\" fill=\"#666\"");
}

// A ROC curve per series, each named with its AUC in the legend when there
// are several; a lone series' AUC is in the panel's title.
void RocPanel(Document& doc, const std::vector<Drawn>& drawn) {
  const Frame f{kLeftPanelX, kPanelTop, NiceAxis(0, 1), NiceAxis(0, 1)};
  std::vector<std::optional<double>> aucs;
  for (const Drawn& d : drawn) {
    const auto figures = Binary(d.pairs.truth, d.pairs.scores);
    aucs.push_back(figures ? figures->auc : std::nullopt);
  }
  const bool several = drawn.size() > 1;
  doc.Axes(f, several ? "ROC curves" : "ROC curve (AUC = " + Figure(aucs[0]) + ")",
           "false positive rate", "true positive rate");
  doc.Line(f.X(0), f.Y(0), f.X(1), f.Y(1), kGuideStyle);
  std::vector<LegendEntry> legend;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    const auto curve = RocCurve(drawn[k].pairs.truth, drawn[k].pairs.scores);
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
  if (legend.empty()) Unavailable(doc, f, "undefined: both labels 0 and 1 are needed");
  legend.push_back({Sample::kLine, kGuideStyle, "chance (AUC 0.5)"});
  doc.Legend(f.left, legend);
}

// Each series' scores against the truth, a colour per series, each named
// with its R² in the legend when there are several; a lone series' R² is in
// the panel's title.
void ScatterPanel(Document& doc, const std::vector<Drawn>& drawn) {
  std::vector<double> all;
  std::vector<std::optional<double>> r2s;
  for (const Drawn& d : drawn) {
    all.insert(all.end(), d.pairs.truth.begin(), d.pairs.truth.end());
    all.insert(all.end(), d.pairs.scores.begin(), d.pairs.scores.end());
    const auto figures = Regression(d.pairs.truth, d.pairs.scores);
    r2s.push_back(figures ? figures->r2 : std::nullopt);
  }
  const auto [lo, hi] = RangeOf(all);
  const Axis axis = NiceAxis(lo, hi);
  const Frame f{kLeftPanelX, kPanelTop, axis, axis};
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
    legend.push_back(
        {Sample::kDot, style,
         several ? drawn[k].name + " (R\xC2\xB2 " + Figure(r2s[k]) + ")" : "document"});
    if (pairs.truth.empty()) continue;
    doc.Raw("<g " + style + ">\n");
    for (std::size_t i = 0; i < pairs.truth.size(); ++i) {
      doc.Raw("<circle cx=\"" + Num(f.X(pairs.truth[i])) + "\" cy=\"" + Num(f.Y(pairs.scores[i])) +
              "\" r=\"2.5\"/>\n");
    }
    doc.Raw("</g>\n");
  }
  if (all.empty()) Unavailable(doc, f, "no pair to draw");
  legend.push_back({Sample::kLine, kGuideStyle, "y = x (exact)"});
  doc.Legend(f.left, legend);
}

// Overlaid histograms of the groups' scores over shared bins, with a legend
// and, when `marker` is given, a dashed line at that score.
void HistogramPanel(Document& doc, std::string_view title, const std::vector<Group>& groups,
                    const Pairs& pairs, std::optional<double> marker) {
  auto [lo, hi] = RangeOf(pairs.scores);
  if (!(hi > lo)) {
    lo -= 0.5;
    hi += 0.5;
  }
  const double width = (hi - lo) / kHistogramBins;
  std::vector<std::vector<std::size_t>> counts;
  std::size_t most = 1;
  for (const Group& g : groups) {
    std::vector<std::size_t>& c = counts.emplace_back(kHistogramBins, 0);
    for (double s : g.scores) {
      const double bin = std::clamp((s - lo) / width, 0.0, kHistogramBins - 1.0);
      most = std::max(most, ++c[static_cast<std::size_t>(bin)]);
    }
  }
  Frame f{kRightPanelX, kPanelTop, NiceAxis(lo, hi), NiceAxis(0, static_cast<double>(most))};
  doc.Axes(f, title, "score", "documents");
  std::vector<LegendEntry> legend;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::string path = "M" + Num(f.X(lo)) + "," + Num(f.Y(0));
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
  if (marker && *marker >= f.x.lo && *marker <= f.x.hi) {
    const std::string style = "stroke=\"#333\" stroke-dasharray=\"3 3\"";
    doc.Line(f.X(*marker), f.top, f.X(*marker), f.top + kPanelHeight, style);
    legend.push_back({Sample::kLine, style, "threshold " + Short(*marker)});
  }
  doc.Legend(f.left, legend);
}

// One row of score marks per group, the first at the bottom, with the
// group's median as a black bar.
void StripPanel(Document& doc, std::string_view title, const std::vector<Group>& groups,
                const Pairs& pairs) {
  const auto [lo, hi] = RangeOf(pairs.scores);
  const double rows = static_cast<double>(groups.size());
  Axis rowAxis{0, rows, {}};
  for (std::size_t r = 0; r < groups.size(); ++r) {
    rowAxis.ticks.push_back({static_cast<double>(r) + 0.5, groups[r].name});
  }
  const Frame f{kRightPanelX, kPanelTop, NiceAxis(lo, hi), rowAxis};
  doc.Axes(f, title, "score", "label");
  const double half = 0.3 * kPanelHeight / rows;
  const double opacity = std::clamp(60.0 / static_cast<double>(pairs.scores.size() + 1), 0.15, 0.6);
  const std::string markStyle =
      std::string("stroke=\"") + kPalette[0] + "\" stroke-opacity=\"" + Num(opacity) + "\"";
  const std::string medianStyle = "stroke=\"black\" stroke-width=\"3\"";
  doc.Raw("<g " + markStyle + ">\n");
  for (std::size_t r = 0; r < groups.size(); ++r) {
    const double y = f.Y(static_cast<double>(r) + 0.5);
    for (double s : groups[r].scores) doc.Line(f.X(s), y - half, f.X(s), y + half, "");
  }
  doc.Raw("</g>\n");
  for (std::size_t r = 0; r < groups.size(); ++r) {
    std::vector<double> sorted = groups[r].scores;
    if (sorted.empty()) continue;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    const double median =
        sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    const double y = f.Y(static_cast<double>(r) + 0.5);
    doc.Line(f.X(median), y - half - 3, f.X(median), y + half + 3, medianStyle);
  }
  doc.Legend(f.left, {{Sample::kTick, markStyle, "a document's score"},
                      {Sample::kTick, medianStyle, "median score"}});
}

// The scores grouped by label: one group per distinct label when there are at
// most kMaxStrips of them, else kMaxStrips equal label ranges.
std::vector<Group> GroupByLabel(const Pairs& pairs, bool binary) {
  std::map<double, std::vector<double>> byLabel;
  for (std::size_t i = 0; i < pairs.truth.size(); ++i)
    byLabel[pairs.truth[i]].push_back(pairs.scores[i]);
  if (binary) {
    byLabel.try_emplace(0.0);
    byLabel.try_emplace(1.0);
  }
  std::vector<Group> groups;
  if (byLabel.size() <= kMaxStrips) {
    for (auto& [label, scores] : byLabel) {
      groups.push_back({(byLabel.size() <= kMaxHistogramLabels ? "label " : "") + Short(label),
                        std::move(scores)});
    }
    return groups;
  }
  const double lo = byLabel.begin()->first;
  const double hi = byLabel.rbegin()->first;
  const double width = (hi - lo) / kMaxStrips;
  for (std::size_t r = 0; r < kMaxStrips; ++r) {
    const double from = lo + width * static_cast<double>(r);
    const bool last = r + 1 == kMaxStrips;
    std::string name = "[";
    name += Rounded(from) + ", " + Rounded(last ? hi : from + width) + (last ? "]" : ")");
    groups.push_back({std::move(name), {}});
  }
  for (auto& [label, scores] : byLabel) {
    const auto r = std::min(kMaxStrips - 1, static_cast<std::size_t>((label - lo) / width));
    groups[r].scores.insert(groups[r].scores.end(), scores.begin(), scores.end());
  }
  return groups;
}

}  // namespace

std::expected<std::string, std::string> SvgReport(std::span<const double> truth,
                                                  std::span<const double> scores,
                                                  const SvgReportOptions& options) {
  const ScoreSeries lone{"", scores};
  return SvgReport(truth, std::span(&lone, 1), options);
}

std::expected<std::string, std::string> SvgReport(std::span<const double> truth,
                                                  std::span<const ScoreSeries> series,
                                                  const SvgReportOptions& options) {
  if (series.empty()) return std::unexpected(std::string("there are no scores to draw"));
  std::vector<Drawn> drawn;
  for (const ScoreSeries& one : series) {
    if (truth.size() != one.scores.size()) {
      return std::unexpected("there are " + std::to_string(truth.size()) + " labels but " +
                             std::to_string(one.scores.size()) + " scores");
    }
    drawn.push_back({one.name, FinitePairs(truth, one.scores)});
  }
  const bool several = drawn.size() > 1;
  const Pairs& pairs = drawn.front().pairs;
  const bool binary = AllBinary(pairs.truth) || AllBinary(truth);
  Document doc;
  doc.Start(kWidth, kHeight, options.title);
  double warningY = 62;
  for (const std::string& line : Wrap(options.warning, kWrapAt)) {
    doc.Text(kWidth / 2, warningY, line, "text-anchor=\"middle\" fill=\"#b00000\"");
    warningY += 16;
  }

  const std::vector<Group> groups = GroupByLabel(pairs, binary);
  if (binary) {
    RocPanel(doc, drawn);
  } else {
    ScatterPanel(doc, drawn);
  }
  const std::string distribution =
      "Score distribution per label" + (several ? " (" + drawn.front().name + ")" : "");
  if (groups.size() <= kMaxHistogramLabels) {
    HistogramPanel(doc, distribution, groups, pairs,
                   binary ? std::optional(options.threshold) : std::nullopt);
  } else {
    StripPanel(doc, distribution, groups, pairs);
  }

  std::string note =
      std::to_string(truth.size()) + (truth.size() == 1 ? " document" : " documents");
  for (const Drawn& d : drawn) {
    if (d.pairs.dropped == 0) continue;
    note += "; " + (several ? d.name + ": " : "") + std::to_string(d.pairs.dropped) +
            " with a score or label that is not a finite number " +
            (d.pairs.dropped == 1 ? "is" : "are") + " left out";
  }
  doc.Text(kWidth / 2, kHeight - 16, note, "text-anchor=\"middle\" fill=\"#444\"");
  doc.Raw("</svg>\n");
  return std::move(doc.str());
}

std::string SvgNotice(std::string_view title, const std::vector<std::string>& lines) {
  std::vector<std::string> wrapped;
  for (const std::string& line : lines) {
    for (std::string& piece : Wrap(line, kWrapAt)) wrapped.push_back(std::move(piece));
  }
  constexpr double kLine = 20;
  Document doc;
  doc.Start(kWidth, 90 + kLine * static_cast<double>(wrapped.size()), title);
  for (std::size_t i = 0; i < wrapped.size(); ++i)
    doc.Text(kWidth / 2, 80 + kLine * static_cast<double>(i), wrapped[i], "text-anchor=\"middle\"");
  doc.Raw("</svg>\n");
  return std::move(doc.str());
}

}  // namespace evaluation

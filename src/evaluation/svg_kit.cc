/*
 * Provides the pieces the pictures are built from: number and text formatting, axis scaling, and a
 * document that collects SVG markup in one growing string. Start opens the root element and leaves
 * it open, so it has to be called first and the caller writes the closing tag. Axes and Legend are
 * composed of Line, Text and raw markup. Text escapes its content, whereas style arguments are
 * written as given and must already be valid attributes.
 */
#include "evaluation/svg_kit.h"

#include <cmath>
#include <cstdio>

#include "base/unicode/utf8.h"

namespace evaluation::svg {
namespace {

// The length of the UTF-8 sequence at text[i] when it is well formed and
// encodes a character XML allows, else 0.
std::size_t XmlCharLength(std::string_view text, std::size_t i) {
  char32_t code = 0;
  const int length = unicode::DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data() + i),
                                         text.size() - i, code);
  // XML 1.0 excludes these two code points although UTF-8 can encode them.
  if (length == 0 || code == 0xFFFE || code == 0xFFFF) return 0;
  return static_cast<std::size_t>(length);
}

}  // namespace

// Two decimals are enough for page coordinates and keep the markup short: 360 / 7 is written as
// 51.43.
std::string Num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// Six significant digits without trailing zeros, so a class value of 39.0 reads 39.
std::string Short(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// Three significant digits: 0.73456 becomes 0.735.
std::string Rounded(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3g", v);
  return buffer;
}

std::string Escape(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = XmlCharLength(text, i);
      out += length == 0 ? kReplacement : text.substr(i, length);
      // A bad byte is replaced alone and decoding resumes at the next one, so a broken sequence
      // does not swallow valid text after it.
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
        // Control characters are replaced too, tab and line break included. Other ASCII passes
        // through as a view of the one byte.
        out += c < 0x20 || c == 0x7F ? kReplacement : std::string_view(&text[i], 1);
    }
    ++i;
  }
  return out;
}

std::vector<std::string> Wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    // The extra 1 is the space that would join the word. At width 5, "aa bb cc" gives "aa bb" and
    // "cc". Lengths are in bytes, and a word longer than the width gets a line to itself uncut.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      // A moved-from string has unspecified content, so it is emptied before it is used again.
      line.clear();
    }
    // Repeated spaces yield empty words, which are dropped so that a line has single spaces.
    if (!word.empty()) {
      if (!line.empty()) line += ' ';
      line += word;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

Axis NiceAxis(double lo, double hi, int target) {
  constexpr double kMaxTicks = 100;
  constexpr double kExactSteps = 0x1.0p50;  // k + 1 still exact below this
  lo = std::clamp(lo, -kAxisLimit, kAxisLimit);
  hi = std::clamp(hi, -kAxisLimit, kAxisLimit);
  // A range without extent is widened, as the logarithm below needs a positive width: 4 to 4
  // becomes 2 to 6, and 0 to 0 becomes -1 to 1.
  if (!(hi > lo)) {
    const double pad = lo == 0 ? 1 : std::abs(lo) / 2;
    lo -= pad;
    hi += pad;
  }
  const double rough = (hi - lo) / target;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  // The step is the smallest of 1, 2, 5 or 10 times a power of ten that is not below the rough
  // step. For 0.3 to 9.2 and a target of 5, rough is 1.78, the step 2 and the axis 0 to 10.
  double step = power * 10;
  for (double factor : {1.0, 2.0, 5.0}) {
    if (power * factor >= rough) {
      step = power * factor;
      break;
    }
  }
  const double first = std::floor(lo / step);
  const double last = std::ceil(hi / step);
  // A narrow range far from zero gives huge multiples, where adding 1 may no longer change k and
  // the tick loop would not end. Such ranges get just their two ends as ticks.
  if (!(last - first <= kMaxTicks) || std::abs(first) > kExactSteps ||
      std::abs(last) > kExactSteps) {
    return {lo, hi, {{lo, Short(lo)}, {hi, Short(hi)}}};
  }
  Axis axis{first * step, last * step, {}};
  // Multiplying k by the step avoids the rounding error that repeated adding would build up.
  for (double k = first; k <= last; k += 1) axis.ticks.push_back({k * step, Short(k * step)});
  return axis;
}

std::pair<double, double> RangeOf(std::span<const double> values) {
  if (values.empty()) return {0, 1};
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  // Clamping turns infinite ends into finite ones. The ends may still be equal, which NiceAxis
  // resolves.
  return {std::clamp(*lo, -kAxisLimit, kAxisLimit), std::clamp(*hi, -kAxisLimit, kAxisLimit)};
}

void Document::Start(double width, double height, std::string_view title) {
  Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
      Num(width) + " " + Num(height) +
      "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" font-size=\"13\">\n");
  Raw("<title>" + Escape(title) + "</title>\n");
  // The background goes in before everything drawn, since SVG paints in document order.
  Raw("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
  Text(width / 2, 38, title, "text-anchor=\"middle\" font-size=\"20\" font-weight=\"bold\"");
}

void Document::Legend(const Frame& under, double gap, double rowHeight,
                      const std::vector<LegendEntry>& entries) {
  constexpr std::size_t kShortText = 20;  // characters that fit half a panel's width
  std::size_t columns = 2;
  for (const LegendEntry& e : entries) {
    // One long text puts all entries in a single column, so that none runs into a neighbour. The
    // size counts bytes.
    if (e.text.size() > kShortText) columns = 1;
  }
  Raw("<g class=\"legend\">\n");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LegendEntry& e = entries[i];
    const double x = under.left + static_cast<double>(i % columns) * under.width / 2;
    // Entries fill row by row: in two columns, entry 2 starts the second row. This y is the text's
    // baseline, and the samples are centred 4 above it to sit level with the letters.
    const double y = under.top + under.height + gap + rowHeight * static_cast<double>(i / columns);
    switch (e.sample) {
      case Sample::kLine:
        Line(x, y - 4, x + 24, y - 4, e.style);
        break;
      case Sample::kSwatch:
        Raw("<rect x=\"" + Num(x + 6) + "\" y=\"" + Num(y - 10) + "\" width=\"12\" height=\"12\" " +
            e.style + "/>\n");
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

void Document::Line(double x1, double y1, double x2, double y2, std::string_view style) {
  out_ += "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" +
          Num(y2) + "\" " + std::string(style) + "/>\n";
}

void Document::Text(double x, double y, std::string_view text, std::string_view style) {
  // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) on a literal
  // + a temporary string here.
  out_ += "<text x=\"";
  out_ += Num(x);
  out_ += "\" y=\"";
  out_ += Num(y);
  out_ += '"';
  if (!style.empty()) {
    out_ += ' ';
    out_ += style;
  }
  out_ += '>';
  out_ += Escape(text);
  out_ += "</text>\n";
}

void Document::Axes(const Frame& f, std::string_view title, std::string_view xTitle,
                    std::string_view yTitle) {
  // In SVG y grows downwards, so the lower edge is top plus height.
  const double bottom = f.top + f.height;
  Raw("<rect x=\"" + Num(f.left) + "\" y=\"" + Num(f.top) + "\" width=\"" + Num(f.width) +
      "\" height=\"" + Num(f.height) + "\" fill=\"#fafafa\" stroke=\"#333\"/>\n");
  for (const Tick& t : f.x.ticks) {
    Line(f.X(t.value), bottom, f.X(t.value), bottom + 5, "stroke=\"#333\"");
    Text(f.X(t.value), bottom + 20, t.label, "text-anchor=\"middle\"");
  }
  for (const Tick& t : f.y.ticks) {
    Line(f.left - 5, f.Y(t.value), f.left, f.Y(t.value), "stroke=\"#333\"");
    Text(f.left - 8, f.Y(t.value) + 4, t.label, "text-anchor=\"end\"");
  }
  Text(f.left + f.width / 2, f.top - 12, title,
       "text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\"");
  Text(f.left + f.width / 2, bottom + 42, xTitle, "text-anchor=\"middle\"");
  std::size_t widest = 0;
  for (const Tick& t : f.y.ticks) widest = std::max(widest, t.label.size());
  // The title moves left as the tick labels get longer, at about 7.5 per byte: up to 3 bytes it
  // stays 50 from the frame, and 6 bytes push it to 69.
  const double yTitleX = f.left - std::max(50.0, 24 + 7.5 * static_cast<double>(widest));
  const double yTitleY = f.top + f.height / 2;
  Text(
      yTitleX, yTitleY, yTitle,
      "text-anchor=\"middle\" transform=\"rotate(-90 " + Num(yTitleX) + " " + Num(yTitleY) + ")\"");
}

}  // namespace evaluation::svg

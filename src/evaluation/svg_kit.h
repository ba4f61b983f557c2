// evaluation/svg_kit: the pieces an SVG picture of figures is drawn with:
// numbers written for coordinates and for readers, text escaped for XML and
// wrapped, axes with ticks at round values, plotting frames that map values
// into the document, legends, and a document that collects the markup.
// Nothing here does I/O; svg_panels draws the report's panels with it.
#ifndef TRC_EVALUATION_SVG_KIT_H_
#define TRC_EVALUATION_SVG_KIT_H_

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace evaluation::svg {

// Axes end within ±kAxisLimit, so that their widths stay finite.
inline constexpr double kAxisLimit = 1e300;

// A coordinate or length in the document (two decimals).
std::string Num(double v);
// A value as a reader wants it on an axis or in a legend (%g).
std::string Short(double v);
// Three significant digits, for label ranges.
std::string Rounded(double v);

// Text content or an attribute value: markup characters escaped; control
// characters and bytes outside allowed UTF-8 sequences become U+FFFD.
std::string Escape(std::string_view text);
// `text` in lines of at most about `width` bytes, broken at spaces (a word
// longer than that gets a line of its own).
std::vector<std::string> Wrap(std::string_view text, std::size_t width);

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
Axis NiceAxis(double lo, double hi, int target = 5);

// The smallest and largest value, cut to ±kAxisLimit; 0 and 1 for none.
std::pair<double, double> RangeOf(std::span<const double> values);

// A plotting area of `width` x `height` at (left, top), and the axes that
// map values into it.
struct Frame {
  double left;
  double top;
  double width;
  double height;
  Axis x;
  Axis y;
  // Values beyond the axes (cut at ±kAxisLimit) land off the frame, at most
  // kOffFrame from it.
  double X(double v) const {
    return left + std::clamp((v - x.lo) / (x.hi - x.lo), -kOffFrame, 1 + kOffFrame) * width;
  }
  double Y(double v) const {
    return top + height -
           std::clamp((v - y.lo) / (y.hi - y.lo), -kOffFrame, 1 + kOffFrame) * height;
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
  void Start(double width, double height, std::string_view title);

  // A legend for frame `under`: below it by `gap`, outside the frame (below
  // the axis title), each entry a sample of its mark and its text, in rows
  // of `rowHeight`; in two columns when the texts are short enough for them.
  void Legend(const Frame& under, double gap, double rowHeight,
              const std::vector<LegendEntry>& entries);

  void Line(double x1, double y1, double x2, double y2, std::string_view style);
  void Text(double x, double y, std::string_view text, std::string_view style = "");
  void Raw(std::string_view markup) { out_ += markup; }
  std::string& str() { return out_; }

  // The frame's box, ticks, tick labels, axis titles and panel title.
  void Axes(const Frame& f, std::string_view title, std::string_view xTitle,
            std::string_view yTitle);

 private:
  std::string out_;
};

}  // namespace evaluation::svg

#endif  // TRC_EVALUATION_SVG_KIT_H_

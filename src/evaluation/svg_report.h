// evaluation/svg_report: a picture of how a model's scores relate to the true
// labels, as one self-contained SVG document (no script, no external file)
// that a browser opens.
//
// With binary labels (AllBinary) the picture shows the ROC curve with the
// chance diagonal and the AUC in its title; otherwise the predicted scores
// against the true values with the line y = x and R² in its title. Beside it
// is the score distribution per label: overlaid histograms when there are at
// most kMaxHistogramLabels distinct labels, otherwise one strip of score marks
// per label (per label range when there are more than kMaxStrips distinct
// labels), each with its median marked. Both panels have axes with ticks and
// labels. Pairs with a non-finite truth or score are left out and counted in a
// note under the panels; finite values of any size are drawn (axes end within
// ±1e300, values beyond sit just outside the frame), so a diverged model's
// huge scores still give a picture. The document has a view box and no fixed
// size, so it scales to its window; every kind of mark has a legend entry,
// and legends and labels sit outside the plotting frames, never over a bar
// or a curve. With binary labels and a series with probabilities, a second
// row shows their reliability diagram and the documents in each of its bins
// (svg_reliability); the page is then taller, and without probabilities it
// is what it was. Nothing here does I/O. The panels are drawn by svg_panels, with
// the elements of svg_kit.
#ifndef TRC_EVALUATION_SVG_REPORT_H_
#define TRC_EVALUATION_SVG_REPORT_H_

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/metrics.h"
#include "evaluation/svg_panels.h"

namespace evaluation {

using panels::kMaxHistogramLabels;
using panels::kMaxStrips;

struct SvgReportOptions {
  // Shown at the top; any text (markup characters are escaped, and control
  // characters and bytes outside valid UTF-8 become U+FFFD).
  std::string title = "Model scores";
  // For binary labels: marked on the score histogram.
  double threshold = kDefaultThreshold;
  // When set, shown under the title in red (wrapped): what the figures do not
  // describe.
  std::string warning{};
};

// The SVG document for `scores` against `truth`, well-formed XML in UTF-8.
// Fails only when the lengths differ.
std::expected<std::string, std::string> SvgReport(std::span<const double> truth,
                                                  std::span<const double> scores,
                                                  const SvgReportOptions& options = {});

// One method's scores of the documents, named in the legend, and P(label 1)
// of each where its model gives probabilities (empty where not).
struct ScoreSeries {
  std::string name;
  std::span<const double> scores;
  std::span<const double> probabilities{};
};

// The same picture for several methods' scores of the same documents: the
// left panel draws each (a ROC curve, or dots, in a colour of its own) with
// its name and figure in the legend ("train (AUC 0.846)"); the score
// distribution is the first's, its name in the panel's title; the note
// counts the pairs each leaves out; the second row draws every series with
// probabilities. A single series gives the picture above. Fails when there
// is no series or a length differs from the truth's.
std::expected<std::string, std::string> SvgReport(std::span<const double> truth,
                                                  std::span<const ScoreSeries> series,
                                                  const SvgReportOptions& options = {});

// A small SVG document with `title` and `lines` of text (wrapped, escaped as
// the title is; empty lines are left out), for when there is nothing to
// draw: it says why instead.
std::string SvgNotice(std::string_view title, const std::vector<std::string>& lines);

}  // namespace evaluation

#endif  // TRC_EVALUATION_SVG_REPORT_H_

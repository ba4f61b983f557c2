// evaluation/svg_panels: the panels of the score report (svg_report), each
// drawn with the SVG kit into the report's document: on the left the ROC
// curves (binary labels) or the predicted scores against the true values,
// on the right the score distribution per label, as overlaid histograms or
// as strips of score marks. Each panel sits in its fixed place of the
// report's page, its legend under it.
#ifndef TRC_EVALUATION_SVG_PANELS_H_
#define TRC_EVALUATION_SVG_PANELS_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/svg_kit.h"

namespace evaluation::panels {

// The report's page, its panels and their legends.
inline constexpr double kWidth = 1080;
inline constexpr double kHeight = 650;
// Long lines of text are wrapped at about this many characters.
inline constexpr std::size_t kWrapAt = 130;

// Histograms for at most this many distinct labels, strips for more, one per
// label up to kMaxStrips labels and one per label range beyond.
inline constexpr std::size_t kMaxHistogramLabels = 4;
inline constexpr std::size_t kMaxStrips = 12;

// Where the panels sit: two in a row, at kLeftPanelX and kRightPanelX, the
// first row's frames at kPanelTop; legends under their panel, below the axis
// title, in rows of kLegendRow.
inline constexpr double kPanelTop = 120;
inline constexpr double kPanelWidth = 380;
inline constexpr double kPanelHeight = 340;
inline constexpr double kLeftPanelX = 90;
inline constexpr double kRightPanelX = 660;
inline constexpr double kLegendGap = 72;
inline constexpr double kLegendRow = 18;
// The dashed grey of reference lines (chance, y = x).
inline constexpr const char* kGuideStyle = "stroke=\"#999\" stroke-dasharray=\"6 4\"";

// The colour of series k's marks.
std::string Colour(std::size_t k);

// Finite pairs only.
struct Pairs {
  std::vector<double> truth;
  std::vector<double> scores;
  std::size_t dropped = 0;
};

// The pairs of `truth` and `scores` (one each) where both are finite, and
// the count of those left out.
Pairs FinitePairs(std::span<const double> truth, std::span<const double> scores);

// A series' finite pairs and its name (empty for a lone series, which the
// legends call by what it draws).
struct Drawn {
  std::string name;
  Pairs pairs;
};

// Scores of one label (or label range), named for the legend or row.
struct Group {
  std::string name;
  std::vector<double> scores;
};

// The scores grouped by label: one group per distinct label when there are at
// most kMaxStrips of them, else kMaxStrips equal label ranges. With `binary`,
// labels 0 and 1 have a group each even when one has no score.
std::vector<Group> GroupByLabel(const Pairs& pairs, bool binary);

// A ROC curve per series, each named with its AUC in the legend when there
// are several; a lone series' AUC is in the panel's title.
void RocPanel(svg::Document& doc, const std::vector<Drawn>& drawn);

// Each series' scores against the truth, a colour per series, each named
// with its R² in the legend when there are several; a lone series' R² is in
// the panel's title.
void ScatterPanel(svg::Document& doc, const std::vector<Drawn>& drawn);

// Overlaid histograms of the groups' scores (at most kMaxHistogramLabels)
// over shared bins spanning `pairs`' scores, with a legend and, when `marker`
// is given, a dashed line at that score.
void HistogramPanel(svg::Document& doc, std::string_view title, const std::vector<Group>& groups,
                    const Pairs& pairs, std::optional<double> marker);

// One row of score marks per group, the first at the bottom, with the
// group's median as a black bar.
void StripPanel(svg::Document& doc, std::string_view title, const std::vector<Group>& groups,
                const Pairs& pairs);

}  // namespace evaluation::panels

#endif  // TRC_EVALUATION_SVG_PANELS_H_

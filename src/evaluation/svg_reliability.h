// evaluation/svg_reliability: the score report's second row, drawn when a
// method's model gives probabilities of label 1 (evaluation/reliability): on
// the left the reliability diagram (each bin's mean probability against the
// share of ones in it, a dot per non-empty bin, its area by the bin's count,
// joined in bin order, beside the diagonal of perfect calibration), on the
// right the documents in each bin as bars, their counts written over them.
#ifndef TRC_EVALUATION_SVG_RELIABILITY_H_
#define TRC_EVALUATION_SVG_RELIABILITY_H_

#include <string>
#include <vector>

#include "evaluation/reliability.h"
#include "evaluation/svg_kit.h"
#include "evaluation/svg_panels.h"

namespace evaluation::panels {

// The second row's frames are this far below the first's, and the page this
// much taller with them.
inline constexpr double kSecondRow = 540;

// One method's bins, named (empty for a lone method); its colour is its
// place among the report's series.
struct ReliabilitySeries {
  std::string name;
  std::size_t colour = 0;
  std::vector<ReliabilityBin> bins;
};

// What the diagram names: its title and the outcome whose share it draws
// (a model of classes: its predicted class's probability against the share
// of right predictions).
struct ReliabilityWords {
  std::string title = "Reliability of P(label 1)";
  std::string outcome = "label 1";
};

void ReliabilityPanel(svg::Document& doc, const std::vector<ReliabilitySeries>& series,
                      const ReliabilityWords& words = {});
void BinCountPanel(svg::Document& doc, const std::vector<ReliabilitySeries>& series);

}  // namespace evaluation::panels

#endif  // TRC_EVALUATION_SVG_RELIABILITY_H_

// evaluation/svg_class_report: the picture of a model of classes judged
// against the true classes, one self-contained SVG document drawn with the
// SVG kit on the report's page (svg_panels' size): under the title the
// accuracy and the macro and weighted F1 beside the majority baseline's; on
// the left the confusion matrix (rows the true class, columns the predicted
// one, each cell shaded by its share of its row, with its count while the
// cells are large enough to hold it); on the right each class's precision and
// recall as bars, with the baseline's accuracy as a dashed line. With more
// than kMaxClassesDrawn classes, the most frequent true classes are drawn
// (the figures stay those of all) and a note says so.
#ifndef TRC_EVALUATION_SVG_CLASS_REPORT_H_
#define TRC_EVALUATION_SVG_CLASS_REPORT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "evaluation/class_metrics.h"
#include "evaluation/reliability.h"

namespace evaluation {

inline constexpr std::size_t kMaxClassesDrawn = 30;

// `title` and `warning` as SvgReportOptions' (escaped, the warning in red).
// With `reliability` (the bins of each document's predicted class's
// probability against whether the prediction is right, 1 or 0), a second row
// as the score report's (svg_reliability).
std::string SvgClassReport(const ValueClassFigures& figures, const std::string& title,
                           const std::string& warning = {},
                           const std::vector<ReliabilityBin>& reliability = {});

}  // namespace evaluation

#endif  // TRC_EVALUATION_SVG_CLASS_REPORT_H_

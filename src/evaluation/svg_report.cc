/*
 * Turns truth values and one or more score series into a single SVG string. Input lengths are
 * checked first and each series is reduced to its finite pairs. The first series' finite pairs, or
 * else the whole truth, then decide between the binary and the scatter layout. The first series
 * also supplies the distribution panel, while the left panel gets every series. Page height has to
 * be known before the document starts, so the probability bins are computed ahead of any drawing.
 * The closing tag is appended by hand as the last step.
 */
#include "evaluation/svg_report.h"

#include <utility>

#include "evaluation/svg_kit.h"
#include "evaluation/svg_panels.h"
#include "evaluation/svg_reliability.h"

namespace evaluation {

using panels::Drawn;
using panels::Group;
using panels::kHeight;
using panels::kWidth;
using panels::kWrapAt;
using panels::Pairs;

// Wraps the scores as one nameless series without probabilities, so the page has neither series
// names nor a second row.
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
    // Checked before pairing, because truth and scores are matched by index; one bad series fails
    // the whole report.
    if (truth.size() != one.scores.size()) {
      return std::unexpected("there are " + std::to_string(truth.size()) + " labels but " +
                             std::to_string(one.scores.size()) + " scores");
    }
    if (!one.probabilities.empty() && truth.size() != one.probabilities.size()) {
      return std::unexpected("there are " + std::to_string(truth.size()) + " labels but " +
                             std::to_string(one.probabilities.size()) + " probabilities");
    }
    drawn.push_back({one.name, panels::FinitePairs(truth, one.scores)});
  }
  const bool several = drawn.size() > 1;
  // Taken only once the loop is done: a push_back that reallocates drawn would leave this
  // reference dangling.
  const Pairs& pairs = drawn.front().pairs;
  // Looking at the finite pairs first keeps labels 1, 0, NaN binary; the whole truth decides when
  // every score is non-finite and no pair remains.
  const bool binary = AllBinary(pairs.truth) || AllBinary(truth);
  std::vector<panels::ReliabilitySeries> reliability;
  for (std::size_t k = 0; binary && k < series.size(); ++k) {
    if (series[k].probabilities.empty()) continue;
    // The colour is the index k among all series, not the place in this vector, so a method keeps
    // its colour when earlier ones have no probabilities: with only the second series giving them,
    // its colour is 1.
    reliability.push_back(
        {several ? series[k].name : "", k, Reliability(truth, series[k].probabilities)});
  }
  const double height = kHeight + (reliability.empty() ? 0 : panels::kSecondRow);
  svg::Document doc;
  doc.Start(kWidth, height, options.title);
  double warningY = 62;
  for (const std::string& line : svg::Wrap(options.warning, kWrapAt)) {
    doc.Text(kWidth / 2, warningY, line, "text-anchor=\"middle\" fill=\"#b00000\"");
    warningY += 16;
  }

  const std::vector<Group> groups = panels::GroupByLabel(pairs, binary);
  if (binary) {
    panels::RocPanel(doc, drawn);
  } else {
    panels::ScatterPanel(doc, drawn);
  }
  const std::string distribution =
      "Score distribution per label" + (several ? " (" + drawn.front().name + ")" : "");
  if (groups.size() <= kMaxHistogramLabels) {
    // Only binary labels have a threshold to mark; otherwise the histogram gets none.
    panels::HistogramPanel(doc, distribution, groups, pairs,
                           binary ? std::optional(options.threshold) : std::nullopt);
  } else {
    panels::StripPanel(doc, distribution, groups, pairs);
  }

  if (!reliability.empty()) {
    panels::ReliabilityPanel(doc, reliability);
    panels::BinCountPanel(doc, reliability);
  }

  std::string note =
      std::to_string(truth.size()) + (truth.size() == 1 ? " document" : " documents");
  for (const Drawn& d : drawn) {
    if (d.pairs.dropped == 0) continue;
    note += "; " + (several ? d.name + ": " : "") + std::to_string(d.pairs.dropped) +
            " with a score or label that is not a finite number " +
            (d.pairs.dropped == 1 ? "is" : "are") + " left out";
  }
  doc.Text(kWidth / 2, height - 16, note, "text-anchor=\"middle\" fill=\"#444\"");
  doc.Raw("</svg>\n");
  return std::move(doc.str());
}

std::string SvgNotice(std::string_view title, const std::vector<std::string>& lines) {
  std::vector<std::string> wrapped;
  for (const std::string& line : lines) {
    for (std::string& piece : svg::Wrap(line, kWrapAt)) wrapped.push_back(std::move(piece));
  }
  constexpr double kLine = 20;
  svg::Document doc;
  // Baselines start at 80 and step by 20, so the last one stays 30 units above the bottom edge:
  // three pieces give a height of 150 and baselines at 80, 100 and 120.
  doc.Start(kWidth, 90 + kLine * static_cast<double>(wrapped.size()), title);
  for (std::size_t i = 0; i < wrapped.size(); ++i)
    doc.Text(kWidth / 2, 80 + kLine * static_cast<double>(i), wrapped[i], "text-anchor=\"middle\"");
  doc.Raw("</svg>\n");
  return std::move(doc.str());
}

}  // namespace evaluation

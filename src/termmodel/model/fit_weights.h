// termmodel/fit_weights: the rows' weights of a fit, from its options: each
// document's own weight (FitOptions::weights) times, with
// ClassWeight::kBalanced, n/(k·n_c) for its class c (n documents, k classes
// among the labels, n_c of them in class c). A fit without either has no
// weights, and so the products and sums it always had.
#ifndef TRC_TERMMODEL_FIT_WEIGHTS_H_
#define TRC_TERMMODEL_FIT_WEIGHTS_H_

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "termmodel/model/fit_options.h"

namespace termmodel {

// The weights of a fit of `labels` as values (one per label, or none when
// the fit is unweighted). Balanced classes need labels that are all 0 or 1
// (the first other one is named, as CheckLossLabels names it).
std::expected<std::vector<double>, std::string> RowWeights(
    const FitOptions& options, std::span<const double> labels,
    const FitOptionNames& names = kLibraryNames);

// The same for classes: classOf holds each document's class, 0 to k − 1.
std::vector<double> ClassRowWeights(const FitOptions& options, std::span<const int> classOf, int k);

// What the weights were, for the report's `weights` line and the model
// file's "weights" field: "per document", "balanced", "per document,
// balanced", or empty for a fit without weights (weights that are all 1
// count as none).
std::string WeightsText(const FitOptions& options);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_FIT_WEIGHTS_H_

// termmodel/fit_rules: the rules of the fit on all terms that every way of
// running it applies, on one machine (termmodel/term_model) or on a cluster
// (termmodel/cluster_fit), so that both reach the same numbers.
#ifndef TRC_TERMMODEL_FIT_RULES_H_
#define TRC_TERMMODEL_FIT_RULES_H_

#include <cstdint>
#include <span>
#include <vector>

#include "termmodel/ridge/lambda_path.h"

namespace termmodel {

// The scale of the λ grid from the rows' sum of squared values (over all
// their entries, in row order) and their number: the mean squared length to
// two significant digits (rounded, so that unit-length rows, whose mean is 1
// within a few ulps, get the round grid 10^e); 1 for no rows or all zeros.
double GridScale(double squares, int64_t rows);

// The columns by falling count of entries (ties keep their order), the old
// index of every new one: the terms most rows hold then lie together, and
// the products' reads and writes of term vectors stay in the fast caches.
std::vector<uint32_t> ColumnsByFallingCount(std::span<const uint32_t> count);

// The logistic loss's Hessian weighs each row by p(1 − p) ≤ 1/4 where least
// squares weighs it by 1, so the same λ penalises its weights at least 4
// times as hard: its grid is the least-squares grid over 4, as alike in
// strength as the two can be. A given λ (a grid of one) is taken as it is.
std::vector<double> LogisticGrid(std::vector<double> grid);
// The points past its ends, alike.
ridge::Beyond LogisticBeyond(ridge::Beyond beyond);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_FIT_RULES_H_

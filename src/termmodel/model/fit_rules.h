// termmodel/fit_rules: the rules of the fit on all terms that every way of
// running it applies, on one machine (termmodel/term_model) or on a cluster
// (termmodel/cluster_fit), so that both reach the same numbers.
#ifndef TRC_TERMMODEL_FIT_RULES_H_
#define TRC_TERMMODEL_FIT_RULES_H_

#include <cstdint>
#include <span>
#include <vector>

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

}  // namespace termmodel

#endif  // TRC_TERMMODEL_FIT_RULES_H_

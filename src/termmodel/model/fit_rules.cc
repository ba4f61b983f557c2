/*
 * Two rules scale the grid of λ values, to the data and then to the logistic loss, and one orders
 * the columns; each is a pure function of its arguments.
 */
#include "termmodel/model/fit_rules.h"

#include <algorithm>
#include <cmath>

namespace termmodel {

double GridScale(double squares, int64_t rows) {
  if (rows == 0 || squares == 0) return 1.0;
  const double mean = squares / static_cast<double>(rows);
  // A power of ten one place below the mean's leading digit: squares 347 over 10000 rows give mean
  // 0.0347, unit 0.001, and 34.7 rounds to 35, so 0.035.
  const double unit = std::pow(10.0, std::floor(std::log10(mean)) - 1);
  return std::round(mean / unit) * unit;
}

std::vector<uint32_t> ColumnsByFallingCount(std::span<const uint32_t> count) {
  std::vector<uint32_t> order(count.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = static_cast<uint32_t>(j);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return count[a] > count[b]; });
  return order;
}

std::vector<double> LogisticGrid(std::vector<double> grid) {
  if (grid.size() > 1) {
    for (double& lambda : grid) lambda /= 4;
  }
  return grid;
}

ridge::Beyond LogisticBeyond(ridge::Beyond beyond) {
  for (double& lambda : beyond.below) lambda /= 4;
  for (double& lambda : beyond.above) lambda /= 4;
  return beyond;
}

}  // namespace termmodel

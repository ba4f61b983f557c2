/*
 * Turns a matrix of term counts into TF-IDF values by scaling its rows.
 */
#include "trainer/lsi/tfidf_weighting.h"

#include <cmath>
#include <vector>

namespace lsi {

matrix::SparseMatrix TfidfWeighting::FitTransform(matrix::SparseMatrix counts) {
  const std::vector<int64_t> df = counts.RowNonZeroCounts();
  const double documents = static_cast<double>(counts.cols() + 1);
  std::vector<double> weights(df.size());
  for (std::size_t t = 0; t < df.size(); ++t) {
    // With two texts, a term in one weighs ln(3 / 2), about 0.405, and a term in both ln(3 / 3) =
    // 0.
    weights[t] = std::log(documents / static_cast<double>(df[t] + 1));
  }
  weights_ = matrix::DiagonalMatrix(std::move(weights));
  counts.ScaleRows(weights_);
  return counts;
}

}  // namespace lsi

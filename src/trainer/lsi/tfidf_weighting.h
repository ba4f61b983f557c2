// lsi/tfidf_weighting: weights term counts by inverse document frequency.
#ifndef TRC_LSI_TFIDF_WEIGHTING_H_
#define TRC_LSI_TFIDF_WEIGHTING_H_

#include "linalg/matrix/diagonal.h"
#include "linalg/matrix/sparse.h"

namespace lsi {

// Kept names: TfidfWeighting and IdfWeights, and `df` for a term's document
// count. The trainer saves IdfWeights() as data/tfidf.weights, which
// deployed scorers read, and its run and tests call the step by these names.
class TfidfWeighting {
 public:
  // Learns the IDF weights of the m x N count matrix, w(t) = ln((N + 1) /
  // (df(t) + 1)) with df(t) the number of texts holding term t (so a term in
  // every text weighs 0 and no weight is negative), and returns the weighted
  // matrix: entry (t, d) becomes w(t) * count(t, d). Never fails.
  matrix::SparseMatrix FitTransform(matrix::SparseMatrix counts);

  // The m x m diagonal of the weights, in term order; empty before fitting.
  const matrix::DiagonalMatrix& IdfWeights() const { return weights_; }

 private:
  matrix::DiagonalMatrix weights_;
};

}  // namespace lsi

#endif  // TRC_LSI_TFIDF_WEIGHTING_H_

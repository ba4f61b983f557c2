// ridge/dense_testing: dense reference solutions for the ridge tests.
#ifndef TRC_RIDGE_DENSE_TESTING_H_
#define TRC_RIDGE_DENSE_TESTING_H_

#include <Eigen/Dense>
#include <span>

#include "termmodel/termfeatures/term_features.h"

namespace ridge::testing {

inline Eigen::MatrixXd Dense(const termfeatures::CsrMatrix& x) {
  Eigen::MatrixXd d = Eigen::MatrixXd::Zero(x.rows, x.cols);
  for (int64_t r = 0; r < x.rows; ++r) {
    for (int64_t e = x.rowStart[r]; e < x.rowStart[r + 1]; ++e) d(r, x.col[e]) = x.value[e];
  }
  return d;
}

// The optimum of Σ(y − θ0 − Aθ)² + λ‖θ‖² from the dense normal equations of
// [1 | A] with the bias unpenalised: (bias, θ).
inline Eigen::VectorXd DenseRidge(const Eigen::MatrixXd& a, std::span<const double> y,
                                  double lambda) {
  Eigen::MatrixXd design(a.rows(), a.cols() + 1);
  design.col(0).setOnes();
  design.rightCols(a.cols()) = a;
  Eigen::MatrixXd normal = design.transpose() * design;
  for (Eigen::Index j = 1; j < normal.rows(); ++j) normal(j, j) += lambda;
  const Eigen::VectorXd target = Eigen::Map<const Eigen::VectorXd>(y.data(), a.rows());
  return normal.ldlt().solve(design.transpose() * target);
}

}  // namespace ridge::testing

#endif  // TRC_RIDGE_DENSE_TESTING_H_

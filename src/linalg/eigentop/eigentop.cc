/*
 * Cuts the largest eigenpairs out of Eigen's full ascending decomposition and builds a repeatable
 * start vector from a fixed seed.
 */
#include "linalg/eigentop/eigentop.h"

#include <random>

namespace eigentop {

Eigenpairs DenseTop(const Eigen::MatrixXd& matrix, Eigen::Index count) {
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(matrix);
  // Ascending order: the last `count`, reversed.
  return {solver.eigenvalues().tail(count).reverse(),
          solver.eigenvectors().rightCols(count).rowwise().reverse()};
}

Eigen::VectorXd StartVector(Eigen::Index n) {
  std::mt19937_64 generator(20240611);
  Eigen::VectorXd start(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    // The shift keeps 53 bits, a double's exact precision, so the scaled draw never rounds up to
    // 1.
    start(i) = static_cast<double>(generator() >> 11) * 0x1.0p-53 - 0.5;
  }
  return start;
}

}  // namespace eigentop

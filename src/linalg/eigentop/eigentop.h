// eigentop: the largest eigenvalues of a symmetric positive semi-definite
// matrix (in this project, a Gram matrix XᵀX or XXᵀ) with their vectors,
// largest first, either from the dense matrix (Eigen's self-adjoint solver) or
// from an operator that only multiplies a vector (Spectra's Lanczos
// iteration). Both give the same numbers on every run: the Lanczos iteration
// starts from a fixed pseudo-random vector (a structured start, all ones say,
// can be orthogonal to a wanted vector, which the iteration would then miss).
#ifndef TRC_EIGENTOP_EIGENTOP_H_
#define TRC_EIGENTOP_EIGENTOP_H_

#include <Spectra/SymEigsSolver.h>

#include <Eigen/Dense>
#include <expected>

namespace eigentop {

struct Eigenpairs {
  Eigen::VectorXd values;   // largest first
  Eigen::MatrixXd vectors;  // one column per value
};

// The top `count` eigenpairs of the dense symmetric `matrix`.
Eigenpairs DenseTop(const Eigen::MatrixXd& matrix, Eigen::Index count);

// The Lanczos iteration's start vector of length n: uniform in [-0.5, 0.5).
Eigen::VectorXd StartVector(Eigen::Index n);

struct LanczosSettings {
  Eigen::Index vectors = 0;  // the Krylov subspace's size (Spectra's ncv)
  Eigen::Index maxRestarts = 0;
  double tolerance = 0;  // relative to each eigenvalue
};

// The top `count` eigenpairs of the operator `op` (Spectra's interface:
// rows() and perform_op(in, out)); on failure to converge, the number of
// restarts made.
template <typename Op>
std::expected<Eigenpairs, Eigen::Index> LanczosTop(Op& op, Eigen::Index count,
                                                   const LanczosSettings& settings) {
  Spectra::SymEigsSolver<Op> solver(op, count, settings.vectors);
  const Eigen::VectorXd start = StartVector(op.rows());
  solver.init(start.data());
  solver.compute(Spectra::SortRule::LargestAlge, settings.maxRestarts, settings.tolerance);
  if (solver.info() != Spectra::CompInfo::Successful) {
    return std::unexpected(solver.num_iterations());
  }
  return Eigenpairs{solver.eigenvalues(), solver.eigenvectors()};
}

}  // namespace eigentop

#endif  // TRC_EIGENTOP_EIGENTOP_H_

#include "linalg/matrix/products.h"

#include <string>

#include "base/fatal/fatal.h"

namespace matrix {
namespace {

std::string Shape(int64_t rows, int64_t cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

}  // namespace

DenseMatrix Transpose(const DenseMatrix& a) {
  DenseMatrix t(a.cols(), a.rows());
  for (int64_t c = 0; c < a.cols(); ++c) {
    for (int64_t r = 0; r < a.rows(); ++r) t.Set(c, r, a.At(r, c));
  }
  return t;
}

DenseMatrix Multiply(const DenseMatrix& a, const DenseMatrix& b) {
  if (a.cols() != b.rows()) {
    fatal::Panic("matrix: cannot multiply a " + Shape(a.rows(), a.cols()) + " matrix by a " +
                 Shape(b.rows(), b.cols()) + " matrix");
  }
  // Column by column of the result; every entry accumulates its products in
  // increasing order of k, starting from zero.
  DenseMatrix c(a.rows(), b.cols());
  for (int64_t j = 0; j < b.cols(); ++j) {
    for (int64_t k = 0; k < a.cols(); ++k) {
      const double bkj = b.At(k, j);
      for (int64_t i = 0; i < a.rows(); ++i) c.Set(i, j, c.At(i, j) + a.At(i, k) * bkj);
    }
  }
  return c;
}

}  // namespace matrix

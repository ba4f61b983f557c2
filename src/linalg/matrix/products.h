// matrix/products: plain-loop products and transposes of dense matrices, for
// building and checking test inputs (a library of the tests, not of the
// command). Multiply sums each entry's products in increasing order of the
// inner index, starting from zero, so its result is reproducible to the bit.
// Mismatched shapes are programming errors and end the process
// (fatal::Check).
#ifndef TRC_MATRIX_PRODUCTS_H_
#define TRC_MATRIX_PRODUCTS_H_

#include "linalg/matrix/dense.h"

namespace matrix {

// The cols x rows matrix whose entry (c, r) is a.At(r, c).
DenseMatrix Transpose(const DenseMatrix& a);

// The product a * b; a.cols() must equal b.rows().
DenseMatrix Multiply(const DenseMatrix& a, const DenseMatrix& b);

}  // namespace matrix

#endif  // TRC_MATRIX_PRODUCTS_H_

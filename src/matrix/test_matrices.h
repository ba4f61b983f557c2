// matrix/test_matrices: inputs shared by the factorisation tests: a table of
// matrices of every shape class the factorisation treats differently, and
// TF-IDF term-document matrices built from real text through the LSI
// pipeline's counting and weighting steps.
#ifndef TRC_MATRIX_TEST_MATRICES_H_
#define TRC_MATRIX_TEST_MATRICES_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "matrix/dense.h"

namespace matrix::testing {

// Whether a holds the same doubles as b (count of them), bit for bit.
bool SameBits(const std::vector<double>& a, const double* b, std::size_t count);
bool SameBits(const std::vector<double>& a, const std::vector<double>& b);

// Entries uniform in [-1, 1), from a fixed seed.
DenseMatrix RandomMatrix(int64_t rows, int64_t cols, uint64_t seed);

struct NamedMatrix {
  std::string name;
  std::function<DenseMatrix()> make;
};

// Square, tall and wide matrices on both sides of dgesvd's QR/LQ crossover,
// N = 1, rank-deficient, repeated singular values, zero columns, all zero,
// small ones and ones large enough for the rotation-log method.
std::vector<NamedMatrix> ShapeTable();

// The TF-IDF matrix (terms x documents) of the example corpus
// examples/data/pair_output_1.csv.
std::expected<DenseMatrix, std::string> ExampleCorpusMatrix();

// The TF-IDF matrix of the licence texts in /usr/share/common-licenses, one
// document per paragraph (a tall matrix) or per non-blank line (a wide one),
// at most maxDocuments of them; fails when the folder is missing.
enum class LicenceSplit { kParagraphs, kLines };
std::expected<DenseMatrix, std::string> LicenceTextMatrix(int64_t maxDocuments,
                                                          LicenceSplit split = LicenceSplit::kParagraphs);

}  // namespace matrix::testing

#endif  // TRC_MATRIX_TEST_MATRICES_H_

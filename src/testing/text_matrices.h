// testing/text_matrices: term-document matrices of real text for the
// factorisation tests, built through the LSI pipeline's counting and
// weighting steps (lsi, pdfcmp), as the command builds its own.
#ifndef TRC_TESTING_TEXT_MATRICES_H_
#define TRC_TESTING_TEXT_MATRICES_H_

#include <cstdint>
#include <expected>
#include <string>

#include "linalg/matrix/dense.h"

namespace text_matrices {

// The TF-IDF matrix (terms x documents) of the example corpus
// examples/data/pair_output_1.csv.
std::expected<matrix::DenseMatrix, std::string> ExampleCorpusMatrix();

// The TF-IDF matrix of the licence texts in /usr/share/common-licenses, one
// document per paragraph (a tall matrix) or per non-blank line (a wide one),
// at most maxDocuments of them; fails when the folder is missing.
enum class LicenceSplit { kParagraphs, kLines };
std::expected<matrix::DenseMatrix, std::string> LicenceTextMatrix(
    int64_t maxDocuments, LicenceSplit split = LicenceSplit::kParagraphs);

}  // namespace text_matrices

#endif  // TRC_TESTING_TEXT_MATRICES_H_

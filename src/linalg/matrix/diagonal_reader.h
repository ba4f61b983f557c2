// matrix/diagonal_reader: reads back the binary layout that
// matrix/diagonal_writer writes (three little-endian int64 fields rows, cols
// and count, then count little-endian binary64 values), refusing anything
// that is not exactly one such matrix.
#ifndef TRC_MATRIX_DIAGONAL_READER_H_
#define TRC_MATRIX_DIAGONAL_READER_H_

#include <expected>
#include <string>
#include <string_view>

#include "linalg/matrix/diagonal.h"

namespace matrix {

// The diagonal matrix held in `bytes`. Fails, with a text saying what is
// wrong, when the bytes are shorter than the 24-byte header, when rows, cols
// and count are not one and the same non-negative number, or when the length
// is not 24 + 8 * count (a truncated or extended file).
std::expected<DiagonalMatrix, std::string> ReadDiagonal(std::string_view bytes);

}  // namespace matrix

#endif  // TRC_MATRIX_DIAGONAL_READER_H_

// matrix/diagonal_writer: writes a diagonal matrix in its binary file layout
// (three little-endian int64 fields rows, cols and count, all = size, then
// the size values as little-endian binary64 in index order: 24 + 8 * size
// bytes), the layout of data/tfidf.weights that docs/file-formats.md
// describes for readers of that file. Every field goes to the sink as a piece of its
// own, 8 bytes long, so that with an unbuffered sink (a file written straight
// to the kernel) every field is one write.
#ifndef TRC_MATRIX_DIAGONAL_WRITER_H_
#define TRC_MATRIX_DIAGONAL_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "linalg/matrix/diagonal.h"

namespace matrix {

// Where the bytes go: writes all of one piece, or fails with an error text;
// either way it stores in *written the bytes of the piece it took.
using ByteSink =
    std::function<std::expected<void, std::string>(std::string_view piece, std::size_t* written)>;

// Writes d to sink, field by field, stopping at the first write that fails
// and returning its error. When bytesWritten is not null it receives the bytes
// the sink took: all of them on success; on failure those of the fields
// before the failing one plus whatever part of the failing field it took.
std::expected<void, std::string> WriteDiagonal(const DiagonalMatrix& d, const ByteSink& sink,
                                               int64_t* bytesWritten);

}  // namespace matrix

#endif  // TRC_MATRIX_DIAGONAL_WRITER_H_

// matrix/diagonal_writer: writes a diagonal matrix in its binary file layout,
// all fields little-endian:
//
//   offset 0    int64   rows  (= size)
//   offset 8    int64   cols  (= size)
//   offset 16   int64   count of values that follow (= size)
//   offset 24   8 each  the diagonal values, IEEE 754 binary64, in index order
//
// 24 + 8 * size bytes in all. Every field goes out through its own 8-byte,
// unbuffered File::Write.
#ifndef TRC_MATRIX_DIAGONAL_WRITER_H_
#define TRC_MATRIX_DIAGONAL_WRITER_H_

#include <cstdint>
#include <expected>
#include <string>

#include "fileio/fileio.h"
#include "matrix/diagonal.h"

namespace matrix {

// Writes d to f, field by field, stopping at the first write that fails and
// returning its error ("write <path>: ..."). When bytesWritten is not null it
// receives the bytes that reached the file: all of them on success; on failure
// those of the fields before the failing one plus whatever part of the failing
// field the system accepted.
std::expected<void, std::string> WriteDiagonal(const DiagonalMatrix& d, fileio::File& f,
                                               int64_t* bytesWritten);

}  // namespace matrix

#endif  // TRC_MATRIX_DIAGONAL_WRITER_H_

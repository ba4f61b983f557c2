/*
 * Parses a diagonal matrix from raw bytes, checking the header's length, then its three fields
 * against each other, then the total length. Each check makes the following reads valid. The value
 * array is allocated only after the announced count matches the bytes present, so a huge count in
 * a short input costs no memory.
 */
#include "linalg/matrix/diagonal_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace matrix {
namespace {

uint64_t LittleEndian64(const char* p) {
  uint64_t v = 0;
  // The cast to unsigned char stops bytes from 0x80 up being sign-extended over the bits already
  // gathered.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

std::expected<DiagonalMatrix, std::string> ReadDiagonal(std::string_view bytes) {
  if (bytes.size() < 24) {
    return std::unexpected(std::to_string(bytes.size()) +
                           " bytes, shorter than the 24-byte header");
  }
  const auto rows = static_cast<int64_t>(LittleEndian64(bytes.data()));
  const auto cols = static_cast<int64_t>(LittleEndian64(bytes.data() + 8));
  const auto count = static_cast<int64_t>(LittleEndian64(bytes.data() + 16));
  if (rows < 0 || rows != cols || rows != count) {
    return std::unexpected("a header of " + std::to_string(rows) + " rows, " +
                           std::to_string(cols) + " columns and " + std::to_string(count) +
                           " values, not a diagonal matrix's");
  }
  const uint64_t payload = bytes.size() - 24;
  // Dividing the payload avoids overflow: 8 * 2^61 would wrap to 0 and match a bare header.
  if (payload % 8 != 0 || payload / 8 != static_cast<uint64_t>(count)) {
    return std::unexpected("its header announces " + std::to_string(count) + " values (" +
                           std::to_string(24 + 8 * static_cast<uint64_t>(count)) +
                           " bytes), but it is " + std::to_string(bytes.size()) + " bytes long");
  }
  std::vector<double> values(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = std::bit_cast<double>(LittleEndian64(bytes.data() + 24 + 8 * i));
  }
  return DiagonalMatrix(std::move(values));
}

}  // namespace matrix

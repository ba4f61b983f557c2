/*
 * Serializes a diagonal matrix through a caller-supplied sink, stopping at the first field that
 * fails, with a running total that every exit hands back to the caller.
 */
#include "linalg/matrix/diagonal_writer.h"

#include <bit>
#include <cstddef>
#include <string_view>

namespace matrix {
namespace {

// Writes the 8 little-endian bytes of bits as one piece, adding the bytes the
// sink took to *total.
std::expected<void, std::string> WriteField(const ByteSink& sink, uint64_t bits, int64_t* total) {
  char bytes[8];
  // Shifting the value, not copying its memory, fixes the byte order on any host: 3 becomes 03
  // followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  // Added to the total whatever the result, so a field cut off after 4 bytes still counts 4.
  std::size_t written = 0;
  auto result = sink(std::string_view(bytes, sizeof bytes), &written);
  *total += static_cast<int64_t>(written);
  return result;
}

}  // namespace

std::expected<void, std::string> WriteDiagonal(const DiagonalMatrix& d, const ByteSink& sink,
                                               int64_t* bytesWritten) {
  int64_t total = 0;
  auto finish = [&](std::expected<void, std::string> result) {
    if (bytesWritten != nullptr) *bytesWritten = total;
    return result;
  };
  const auto n = static_cast<uint64_t>(d.size());
  for (int field = 0; field < 3; ++field) {  // rows, cols, count
    if (auto w = WriteField(sink, n, &total); !w) return finish(std::move(w));
  }
  for (double v : d.values()) {
    if (auto w = WriteField(sink, std::bit_cast<uint64_t>(v), &total); !w)
      return finish(std::move(w));
  }
  return finish({});
}

}  // namespace matrix

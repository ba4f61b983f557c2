// byteload: reading a few bytes of text as one little-endian number, by
// fixed-size loads. Word lookups hash, pack and compare short words this way:
// a memcpy or memcmp of a variable length is a library call, while these
// compile to a handful of plain loads.
//
// Every function reads only the bytes it is given (no read past the end) and
// gives the same result for the same bytes wherever they lie in memory.
#ifndef TRC_BYTELOAD_BYTE_LOAD_H_
#define TRC_BYTELOAD_BYTE_LOAD_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace byteload {

static_assert(std::endian::native == std::endian::little, "the loads assume it");

// The 8 bytes at p.
inline std::uint64_t Load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The n bytes at p (0 < n < 8), zero-padded: byte i of the text is byte i of
// the number. Overlapping loads of 4 bytes, or single bytes below 4.
inline std::uint64_t LoadShort(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | std::uint64_t{high} << (8 * (n - 4));
  }
  const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}

// Whether the n bytes (n > 0) at a and b are the same, compared eight at a
// time (the last eight overlapping the ones before).
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n < 8) return LoadShort(a, n) == LoadShort(b, n);
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (Load8(a + i) != Load8(b + i)) return false;
  }
  return Load8(a + n - 8) == Load8(b + n - 8);
}

}  // namespace byteload

#endif  // TRC_BYTELOAD_BYTE_LOAD_H_

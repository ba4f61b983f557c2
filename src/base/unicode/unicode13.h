// unicode13: Unicode 13.0 character data needed to split text into words:
// whether a code point is a letter, and its simple lower-case mapping.
//
// Both follow Unicode 13.0 exactly, whatever Unicode version other libraries
// on the machine implement: code points assigned or given a case pair in a
// later version are not letters and have no mapping here. The data are
// two-level tables generated into unicode13_tables.cc; both functions are
// branch-light, allocation-free, thread-safe and take constant time, with a
// fast path for ASCII.
#ifndef TRC_UNICODE_UNICODE13_H_
#define TRC_UNICODE_UNICODE13_H_

#include "base/unicode/unicode13_tables.h"

namespace unicode {

// The largest Unicode code point.
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// True when `c` has the general category L (Lu, Ll, Lt, Lm or Lo) in Unicode
// 13.0. Values above kMaxCodePoint are not letters.
inline bool IsLetter(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>((c | 0x20) - U'a') < 26;
  if (c > kMaxCodePoint) return false;
  const std::uint32_t offset = c & (tables::kBlockSize - 1);
  const std::uint64_t word =
      tables::kLetterBits[tables::kLetterBlock[c >> tables::kBlockShift]][offset >> 6];
  return (word >> (offset & 63)) & 1;
}

// The simple (one-to-one) lower-case mapping of `c` in Unicode 13.0
// (Simple_Lowercase_Mapping), or `c` itself when it has none; so U+0130 gives
// U+0069 and U+2126 gives U+03C9. Values above kMaxCodePoint stay as they are.
inline char32_t SimpleLower(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(c - U'A') < 26 ? c + 0x20 : c;
  if (c > kMaxCodePoint) return c;
  const std::uint8_t cls = tables::kLowerClass[tables::kLowerBlock[c >> tables::kBlockShift]]
                                              [c & (tables::kBlockSize - 1)];
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + tables::kLowerDelta[cls]);
}

}  // namespace unicode

#endif  // TRC_UNICODE_UNICODE13_H_

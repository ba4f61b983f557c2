// unicode13_tables: the raw Unicode 13.0 tables behind unicode13.h, defined in
// the generated unicode13_tables.cc (tools/gen_unicode_tables.mjs). Use the
// functions of unicode13.h instead; this layout is theirs alone.
//
// A code point c (at most U+10FFFF) falls in block c >> kBlockShift at offset
// c & (kBlockSize - 1). Blocks with the same content are stored once:
//   letter:      bit (offset % 64) of kLetterBits[kLetterBlock[block]][offset / 64]
//   lower case:  c + kLowerDelta[kLowerClass[kLowerBlock[block]][offset]]
#ifndef TRC_UNICODE_UNICODE13_TABLES_H_
#define TRC_UNICODE_UNICODE13_TABLES_H_

#include <cstdint>

namespace unicode::tables {

inline constexpr int kBlockShift = 8;
inline constexpr std::uint32_t kBlockSize = std::uint32_t{1} << kBlockShift;
inline constexpr std::uint32_t kBlockCount = 0x110000 >> kBlockShift;

extern const std::uint8_t kLetterBlock[kBlockCount];
extern const std::uint64_t kLetterBits[][kBlockSize / 64];

extern const std::uint8_t kLowerBlock[kBlockCount];
extern const std::uint8_t kLowerClass[][kBlockSize];
extern const std::int32_t kLowerDelta[];

}  // namespace unicode::tables

#endif  // TRC_UNICODE_UNICODE13_TABLES_H_

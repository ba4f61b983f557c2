// termfeatures/word_hash: the hashes behind the vocabulary's tables: a word's
// hash (eight bytes at a time, each mixed in by a wide multiply), a pair's
// key (its two word indexes) and the slot a key starts from in a table of
// 2^(64 - shift) slots. Internal to termfeatures; their values place terms in
// tables only, never in a result.
#ifndef TRC_TERMFEATURES_WORD_HASH_H_
#define TRC_TERMFEATURES_WORD_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/byteload/byte_load.h"

namespace termfeatures::hashing {

__extension__ typedef unsigned __int128 Wide;

inline constexpr uint64_t kMulA = 0x9E3779B97F4A7C15ull;
inline constexpr uint64_t kMulB = 0xD6E8FEB86659FD93ull;

// The two halves of a·b, exclusive-or'ed.
inline uint64_t Mix(uint64_t a, uint64_t b) {
  const Wide r = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

inline uint64_t HashWord(std::string_view word) {
  const char* p = word.data();
  std::size_t n = word.size();
  uint64_t h = kMulB ^ n;
  while (n >= 8) {
    h = Mix(h ^ byteload::Load8(p), kMulA);
    p += 8;
    n -= 8;
  }
  if (n > 0) h = Mix(h ^ byteload::LoadShort(p, n), kMulA);
  return Mix(h, kMulB);
}

inline uint64_t PairKey(uint32_t a, uint32_t b) { return (uint64_t{a} << 32) | b; }

inline std::size_t PairHome(uint64_t key, int shift) {
  return static_cast<std::size_t>(Mix(key, kMulA) * kMulB >> shift);
}

}  // namespace termfeatures::hashing

#endif  // TRC_TERMFEATURES_WORD_HASH_H_

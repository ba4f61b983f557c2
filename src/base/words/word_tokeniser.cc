#include "base/words/word_tokeniser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/byteload/byte_load.h"
#include "base/unicode/unicode13.h"
#include "base/unicode/utf8.h"

namespace lsi {
namespace {

// What an ASCII byte is to the scanner; every byte from 0x80 up is kMultiByte.
enum ByteKind : std::uint8_t { kSeparator = 0, kLower = 1, kUpper = 2, kMultiByte = 3 };

constexpr std::array<std::uint8_t, 256> kByteKind = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x80) {
      kinds[b] = kMultiByte;
    } else if (b >= 'a' && b <= 'z') {
      kinds[b] = kLower;
    } else if (b >= 'A' && b <= 'Z') {
      kinds[b] = kUpper;
    } else {
      kinds[b] = kSeparator;
    }
  }
  return kinds;
}();

inline bool IsAsciiLetterKind(std::uint8_t kind) { return kind == kLower || kind == kUpper; }

inline void AppendLowerAscii(std::string& out, const unsigned char* p, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n);
  char* dst = out.data() + at;
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(p[i] | 0x20);  // letters only
}

using byteload::Load8;

// Packs a word of 1 to 16 bytes into two zero-padded little-endian words,
// reading only its own bytes (overlapping loads, no byte loop).
inline void PackShort(const char* p, std::size_t n, std::uint64_t& lo, std::uint64_t& hi) {
  if (n >= 8) {
    lo = Load8(p);
    hi = n == 8 ? 0 : Load8(p + n - 8) >> (8 * (16 - n));
  } else {
    lo = byteload::LoadShort(p, n);
    hi = 0;
  }
}

constexpr std::uint64_t kEach80 = 0x8080808080808080u;
constexpr std::uint64_t kEach20 = 0x2020202020202020u;

// Bit 7 of each byte of the result is set when that byte of `w` is an ASCII
// letter of either case.
inline std::uint64_t AsciiLetterMask(std::uint64_t w) {
  // Bytes 0x20..0x7F, 'A'..'Z' folded onto 'a'..'z'; the sums below carry
  // nothing into the next byte.
  const std::uint64_t folded = (w & ~kEach80) | kEach20;
  const std::uint64_t atLeastA = folded + 0x1F1F1F1F1F1F1F1Fu;  // bit 7: folded >= 'a'
  const std::uint64_t pastZ = folded + 0x0505050505050505u;     // bit 7: folded > 'z'
  return atLeastA & ~pastZ & ~w & kEach80;                      // and the byte is ASCII
}

inline std::uint64_t HashShort(std::uint64_t lo, std::uint64_t hi) {
  return (lo ^ (hi * 0xC2B2AE3D27D4EB4Fu)) * 0x9E3779B97F4A7C15u;
}

}  // namespace

WordTokeniser WordTokeniser::Build(std::span<const std::string_view> stopWords) {
  WordTokeniser t;
  std::size_t capacity = 16;
  int bits = 4;
  // At most 1/8 full: most words are not stop words, and a lookup of one
  // then mostly ends at its first slot (64 KB for a list of 318 words).
  while (capacity < 8 * stopWords.size()) {
    capacity *= 2;
    ++bits;
  }
  t.shortKeys_.resize(capacity);
  t.shortShift_ = 64 - bits;
  const std::size_t mask = capacity - 1;
  for (std::string_view word : stopWords) {
    // A word is never empty and never holds a zero byte: such entries cannot
    // match, and would spoil the zero padding.
    if (word.empty() || word.find('\0') != std::string_view::npos) continue;
    if (word.size() > kShortMax) {
      t.longWords_.emplace_back(word);
      continue;
    }
    ShortKey key;
    PackShort(word.data(), word.size(), key.lo, key.hi);
    std::size_t i = HashShort(key.lo, key.hi) >> t.shortShift_;
    while ((t.shortKeys_[i].lo | t.shortKeys_[i].hi) != 0 &&
           (t.shortKeys_[i].lo != key.lo || t.shortKeys_[i].hi != key.hi)) {
      i = (i + 1) & mask;
    }
    t.shortKeys_[i] = key;  // a duplicate lands on its twin
  }
  std::sort(t.longWords_.begin(), t.longWords_.end());
  t.longWords_.erase(std::unique(t.longWords_.begin(), t.longWords_.end()), t.longWords_.end());
  return t;
}

bool WordTokeniser::IsStopWord(std::string_view word) const {
  if (word.size() > kShortMax) {
    return std::binary_search(longWords_.begin(), longWords_.end(), word,
                              [](std::string_view a, std::string_view b) { return a < b; });
  }
  std::uint64_t lo;
  std::uint64_t hi;
  PackShort(word.data(), word.size(), lo, hi);
  return IsShortStopWord(lo, hi);
}

bool WordTokeniser::IsShortStopWord(std::uint64_t lo, std::uint64_t hi) const {
  if (shortKeys_.empty()) return false;  // default-constructed or moved from
  const std::size_t mask = shortKeys_.size() - 1;
  for (std::size_t i = HashShort(lo, hi) >> shortShift_;; i = (i + 1) & mask) {
    const ShortKey& k = shortKeys_[i];
    if (k.lo == lo && k.hi == hi) return true;
    if ((k.lo | k.hi) == 0) return false;
  }
}

void WordTokeniser::Scan(std::string_view text, bool dropStopWords, WordSink sink) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Words that are not already lower-case ASCII are lower-cased into `buf`.
  std::string buf;
  const auto emit = [&](std::string_view word) {
    if (!dropStopWords || !IsStopWord(word)) sink.call(sink.visitor, word);
  };

  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      // Fastest path, eight bytes at once: separators, and ASCII words of up
      // to 7 letters that end at an ASCII byte. Their lower-case form is also
      // their stop-word key.
      const std::uint64_t w = Load8(text.data() + i);
      const std::uint64_t letters = AsciiLetterMask(w);
      if ((letters & 0x80) == 0) {
        if (p[i] < 0x80) {
          // Skip the ASCII separators, up to the first letter or high byte.
          const std::uint64_t stop = letters | (w & kEach80);
          i += stop == 0 ? 8 : std::countr_zero(stop) / 8;
          continue;
        }
      } else if (const std::uint64_t ends = ~letters & kEach80; ends != 0) {
        const std::size_t len = std::countr_zero(ends) / 8;
        if (p[i + len] < 0x80) {
          const std::uint64_t keep = (std::uint64_t{1} << (8 * len)) - 1;
          const std::uint64_t lower = (w | kEach20) & keep;
          if (!dropStopWords || !IsShortStopWord(lower, 0)) {
            if ((w & keep) == lower) {
              sink.call(sink.visitor, std::string_view(text.data() + i, len));
            } else {
              char bytes[8];
              std::memcpy(bytes, &lower, 8);
              sink.call(sink.visitor, std::string_view(bytes, len));
            }
          }
          i += len + 1;  // the word and the ASCII separator after it
          continue;
        }
      }
    }

    std::uint8_t kind = kByteKind[p[i]];
    if (kind == kSeparator) {
      ++i;
      continue;
    }
    if (kind != kMultiByte) {
      // A run of ASCII letters of any length, handed out in place when it has
      // no capitals and ends at ASCII or at the end of the text.
      const std::size_t start = i;
      bool upper = false;
      // Eight bytes at a time while they are all letters, then the rest of
      // the run byte by byte. A capital is a letter byte with 0x20 clear.
      while (n - i >= 8) {
        const std::uint64_t w = Load8(text.data() + i);
        const std::uint64_t others = ~AsciiLetterMask(w) & kEach80;
        const std::size_t run = others == 0 ? 8 : std::countr_zero(others) / 8;
        const std::uint64_t inRun =
            run == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * run)) - 1;
        upper |= (~w & kEach20 & inRun) != 0;
        i += run;
        if (run < 8) break;
      }
      kind = i < n ? kByteKind[p[i]] : std::uint8_t{kSeparator};
      while (i < n && IsAsciiLetterKind(kind)) {
        upper |= kind == kUpper;
        ++i;
        if (i < n) kind = kByteKind[p[i]];
      }
      if (i == n || kind != kMultiByte) {
        if (!upper) {
          emit(std::string_view(text.data() + start, i - start));
        } else {
          buf.clear();
          AppendLowerAscii(buf, p + start, i - start);
          emit(buf);
        }
        continue;
      }
      // The word may go on past a multi-byte sequence.
      buf.clear();
      AppendLowerAscii(buf, p + start, i - start);
    } else {
      char32_t cp;
      const int len = unicode::DecodeUtf8(p + i, n - i, cp);
      if (len == 0) {
        ++i;  // an invalid byte separates; the next byte is examined afresh
        continue;
      }
      i += len;
      cp = unicode::SimpleLower(cp);
      if (!unicode::IsLetter(cp)) continue;
      buf.clear();
      unicode::AppendUtf8(buf, cp);
    }

    // General path: extend the word in `buf` by code points of any kind. Any
    // separator it stops at is consumed with it.
    while (i < n) {
      kind = kByteKind[p[i]];
      if (kind != kMultiByte) {
        ++i;
        if (kind == kSeparator) break;
        buf.push_back(static_cast<char>(p[i - 1] | 0x20));
        continue;
      }
      char32_t cp;
      const int len = unicode::DecodeUtf8(p + i, n - i, cp);
      if (len == 0) {
        ++i;
        break;
      }
      i += len;
      cp = unicode::SimpleLower(cp);
      if (!unicode::IsLetter(cp)) break;
      unicode::AppendUtf8(buf, cp);
    }
    emit(buf);
  }
}

std::vector<std::string> WordTokeniser::Split(std::string_view text) const {
  std::vector<std::string> words;
  const auto add = [&words](std::string_view word) { words.emplace_back(word); };
  Scan(text, /*dropStopWords=*/false,
       WordSink{const_cast<void*>(static_cast<const void*>(&add)),
                [](void* v, std::string_view word) { (*static_cast<decltype(add)*>(v))(word); }});
  return words;
}

}  // namespace lsi

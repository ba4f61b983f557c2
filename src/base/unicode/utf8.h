// unicode/utf8: reading and writing UTF-8, one code point at a time.
//
// DecodeUtf8 accepts exactly the well-formed sequences of Unicode's table
// (the shortest form of a scalar value: no overlong form, no surrogate,
// nothing above U+10FFFF) and tells an invalid byte apart by a length of 0,
// so that a caller can skip or escape that one byte and resume at the next.
// Both functions are inline, allocation-free and thread-safe.
#ifndef TRC_UNICODE_UTF8_H_
#define TRC_UNICODE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace unicode {

// Decodes the sequence starting at p[0], of which `avail` (at least 1) bytes
// are readable. Returns its length (1 to 4) and sets `cp`, or returns 0 when
// p[0] does not start a complete well-formed sequence (`cp` is then left as it
// was): a continuation byte, C0, C1, F5..FF, a lead byte whose sequence is
// cut short or broken, or one whose sequence would be overlong, a surrogate or
// above U+10FFFF.
inline int DecodeUtf8(const unsigned char* p, std::size_t avail, char32_t& cp) {
  const unsigned b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 < 0xC2) return 0;  // continuation byte, or lead of an overlong pair
  if (b0 < 0xE0) {
    if (avail < 2 || (p[1] & 0xC0) != 0x80) return 0;
    cp = ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b0 < 0xF0) {
    if (avail < 3) return 0;
    // E0 would be overlong below A0; ED reaches the surrogates from A0.
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80) return 0;
    cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (b0 < 0xF5) {
    if (avail < 4) return 0;
    // F0 would be overlong below 90; F4 passes U+10FFFF from 90.
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    cp = ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;  // F5..FF never occur in UTF-8
}

// Whether all of `text` is well-formed UTF-8, as DecodeUtf8 reads it.
inline bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const int length = DecodeUtf8(p + i, text.size() - i, cp);
    if (length == 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// Appends the UTF-8 form of the scalar value `cp` (at most U+10FFFF, not a
// surrogate) to `out`.
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  char bytes[4];
  int n;
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    n = 4;
  }
  bytes[n - 1] = static_cast<char>(0x80 | (cp & 0x3F));
  out.append(bytes, static_cast<std::size_t>(n));
}

}  // namespace unicode

#endif  // TRC_UNICODE_UTF8_H_

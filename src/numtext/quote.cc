#include "numtext/quote.h"

#include <cstddef>

namespace numtext {
namespace {

// The length of the valid UTF-8 sequence of a non-ASCII character starting at
// `text[pos]`, or 0 when the bytes there do not form one.
std::size_t ValidSequenceLength(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0u;
  };
  auto isContinuation = [](unsigned b) { return (b & 0xC0u) == 0x80u; };
  unsigned lead = byte(0);
  std::size_t length;
  // The range the second byte must fall in excludes overlong forms,
  // surrogates and code points above U+10FFFF.
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  return length;
}

void AppendHexEscape(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

}  // namespace

std::string QuoteForMessage(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < raw.size()) {
    unsigned char c = static_cast<unsigned char>(raw[pos]);
    if (c >= 0x80) {
      std::size_t length = ValidSequenceLength(raw, pos);
      if (length == 0) {
        AppendHexEscape(out, c);
        ++pos;
      } else {
        out.append(raw, pos, length);
        pos += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendHexEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++pos;
  }
  out += '"';
  return out;
}

}  // namespace numtext

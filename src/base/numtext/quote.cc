/*
 * Builds the quoted text in one pass over the bytes. ASCII bytes are escaped or copied one at a
 * time, while a byte from 0x80 up goes to the UTF-8 decoder, whose result decides whether a whole
 * sequence is copied or a single byte is escaped.
 */
#include "base/numtext/quote.h"

#include <cstddef>

#include "base/unicode/utf8.h"

namespace numtext {
namespace {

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
      char32_t cp;
      const int length = unicode::DecodeUtf8(
          reinterpret_cast<const unsigned char*>(raw.data()) + pos, raw.size() - pos, cp);
      // Only one byte is given up when decoding fails, and the next is examined afresh, so 0xC3
      // followed by '(' yields \xc3 and then a plain '('.
      if (length == 0) {
        AppendHexEscape(out, c);
        ++pos;
      } else {
        out.append(raw, pos, static_cast<std::size_t>(length));
        pos += static_cast<std::size_t>(length);
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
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

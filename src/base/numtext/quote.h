// numtext/quote: puts text read from a file into a message safely.
//
// Error messages name the offending content of a file (a label that does not
// parse, for example). QuoteForMessage wraps it in double quotes and escapes
// it so that no control character or broken byte sequence from the file
// reaches the terminal raw, while readable text, non-ASCII included, stays
// readable.
#ifndef TRC_NUMTEXT_QUOTE_H_
#define TRC_NUMTEXT_QUOTE_H_

#include <string>
#include <string_view>

namespace numtext {

// Returns `raw` between double quotes, with
//   the double quote -> \" and the backslash -> \\ (a doubled backslash),
//   LF -> \n, TAB -> \t, CR -> \r,
//   any other byte below 0x20, the byte 0x7F, and every byte that is not part
//   of a valid UTF-8 sequence -> \xNN (two lower-case hex digits);
// valid UTF-8 sequences of non-ASCII characters are copied unchanged. A
// sequence is valid when it is the shortest form of a code point up to
// U+10FFFF that is not a surrogate.
std::string QuoteForMessage(std::string_view raw);

}  // namespace numtext

#endif  // TRC_NUMTEXT_QUOTE_H_

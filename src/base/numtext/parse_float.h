// numtext/parse_float: reads a number label as a 64-bit float.
//
// The accepted text is, after an optional sign:
//   - decimal digits with at most one point (at least one digit in all) and an
//     optional exponent: e or E, an optional sign, at least one digit;
//   - 0x or 0X, at least one hexadecimal digit with at most one point among
//     them, and a mandatory binary exponent: p or P, an optional sign, decimal
//     digits;
//   - inf, infinity or nan in any letter case; only inf and infinity may carry
//     a sign.
// A single underscore may stand between two digits (of the mantissa or of the
// exponent) or between the 0x prefix and a digit; it never stands first or
// last, next to the point, the sign or the exponent letter, or beside another
// underscore. No white space is allowed anywhere, and the empty text is not a
// number.
//
// The value is the exact number rounded to the nearest double, ties to even.
// A value too small for a double becomes a subnormal or zero without error;
// only one too large for a double is an error.
#ifndef TRC_NUMTEXT_PARSE_FLOAT_H_
#define TRC_NUMTEXT_PARSE_FLOAT_H_

#include <expected>
#include <string>
#include <string_view>

namespace numtext {

// The two error reasons ParseFloat gives. Callers add the context (which
// field, its quoted content) themselves.
inline constexpr std::string_view kInvalidSyntax = "invalid syntax";
inline constexpr std::string_view kValueOutOfRange = "value out of range";

// Parses `text` as described above. The error is exactly kInvalidSyntax or
// kValueOutOfRange. Does not depend on the process's locale.
std::expected<double, std::string> ParseFloat(std::string_view text);

}  // namespace numtext

#endif  // TRC_NUMTEXT_PARSE_FLOAT_H_

// numtext/format_float: text forms of 64-bit floats.
//
// Every function here is exact: the digits come from the double's exact
// binary value (shortest round-trip digits, or correct rounding with ties to
// even), never from a lossy intermediate, and none depends on the locale.
#ifndef TRC_NUMTEXT_FORMAT_FLOAT_H_
#define TRC_NUMTEXT_FORMAT_FLOAT_H_

#include <string>

namespace numtext {

// The JSON number form: the fewest significant digits that read back as `v`.
// Plain decimal notation when v is zero or 1e-6 <= |v| < 1e21 ("0.0001",
// "150000000000000000000"), with a point only when fractional digits remain;
// otherwise "d[.ddd]e±X" with the exponent's sign and no leading zeros in the
// exponent ("1e-7", "1.5e-10", "1e+21"). Negative values, -0 included, get a
// leading '-'. NaN and infinities have no JSON form; they come out as "NaN",
// "+Inf" and "-Inf".
std::string FormatShortest(double v);

// printf's "%.<decimals>f": `decimals` digits after the point (none and no
// point when 0), rounded correctly from the exact binary value with ties to
// even. A negative value keeps its sign when it rounds to zero ("-0.000").
// `decimals` must be in 0..100. NaN and infinities come out as "nan" (or
// "-nan"), "inf" and "-inf".
std::string FormatFixed(double v, int decimals);

// The general form used in the training report: shortest round-trip digits,
// in plain notation when the decimal exponent e of the first significant
// digit satisfies -4 <= e < 21 ("0.0001", "6", "-0"), otherwise in exponent
// notation with a sign and at least two exponent digits ("1e-05", "1e+21",
// "2.5e-100"). NaN and infinities come out as "NaN", "+Inf" and "-Inf".
std::string FormatGeneral(double v);

}  // namespace numtext

#endif  // TRC_NUMTEXT_FORMAT_FLOAT_H_

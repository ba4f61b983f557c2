#include "base/numtext/format_float.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/fatal/fatal.h"

namespace numtext {
namespace {

// A finite double's shortest round-trip digits d1 d2 ... dn and the decimal
// exponent of d1: the value is ±d1.d2...dn × 10^exponent. Zero is "0", 0.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

ShortestDigits Decompose(double v) {
  // to_chars' shortest scientific form, e.g. "-1.2345e-07" or "5e+00".
  std::array<char, 64> buf;
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  fatal::Check(ec == std::errc(), "numtext: no room for the shortest form of a double");
  std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
  ShortestDigits out;
  std::size_t i = 0;
  if (text[i] == '-') {
    out.negative = true;
    ++i;
  }
  for (; text[i] != 'e'; ++i) {
    if (text[i] != '.') out.digits.push_back(text[i]);
  }
  ++i;  // 'e'
  if (text[i] == '+') ++i;
  std::from_chars(text.data() + i, text.data() + text.size(), out.exponent);
  return out;
}

// Plain notation of the digits: "123", "1.5", "0.0001", "150000".
std::string Plain(const ShortestDigits& d) {
  std::string out = d.negative ? "-" : "";
  int n = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (d.exponent + 1 >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
  }
  return out;
}

// Exponent notation: "d[.ddd]e±X" with at least `minExponentDigits` digits.
std::string WithExponent(const ShortestDigits& d, int minExponentDigits) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  std::string exponent = std::to_string(std::abs(d.exponent));
  if (static_cast<int>(exponent.size()) < minExponentDigits) {
    exponent.insert(0, static_cast<std::size_t>(minExponentDigits) - exponent.size(), '0');
  }
  out += exponent;
  return out;
}

// The names of the values that have no digits.
std::string NonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string FormatShortest(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  ShortestDigits d = Decompose(v);
  double magnitude = std::fabs(v);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) return Plain(d);
  return WithExponent(d, 1);
}

std::string FormatFixed(double v, int decimals) {
  fatal::Check(decimals >= 0 && decimals <= 100, "numtext: fixed-point decimals outside 0 to 100");
  // The largest double has 309 integer digits; sign, point and decimals fit
  // in the rest.
  std::array<char, 512> buf;
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  fatal::Check(ec == std::errc(), "numtext: no room for a fixed-point double");
  return std::string(buf.data(), end);
}

std::string FormatGeneral(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  ShortestDigits d = Decompose(v);
  if (d.exponent < -4 || d.exponent >= 21) return WithExponent(d, 2);
  return Plain(d);
}

}  // namespace numtext

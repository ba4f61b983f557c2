// parse_float_fuzz: numtext::ParseFloat on arbitrary bytes, against two
// independent references:
//  - a regular expression of the label syntax decides which texts are
//    numbers: ParseFloat must reject exactly the others, with "invalid
//    syntax";
//  - for every text it accepts, plain strtod on the text without its
//    underscores gives the value: the same bits (any NaN for NaN), or an
//    infinity exactly when ParseFloat reports "value out of range".
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "base/numtext/parse_float.h"
#include "fuzz_check.h"

namespace {

// std::regex recurses per character; longer texts are checked by the value
// comparison alone.
constexpr std::size_t kRegexMaxLength = 300;

bool MatchesSyntax(const std::string& text) {
  // D: decimal digits with single underscores between them; H: the same in hex.
  static const std::string D = "[0-9](?:_?[0-9])*";
  static const std::string H = "[0-9a-fA-F](?:_?[0-9a-fA-F])*";
  static const std::regex decimal("[+-]?(?:" + D + "(?:\\." + "(?:" + D + ")?)?|\\." + D +
                                  ")(?:[eE][+-]?" + D + ")?");
  static const std::regex hex("[+-]?0[xX](?:_?" + H + "(?:\\.(?:" + H + ")?)?|\\." + H +
                              ")[pP][+-]?" + D);
  static const std::regex named("[+-]?(?:inf|infinity)|nan", std::regex::icase);
  return std::regex_match(text, decimal) || std::regex_match(text, hex) ||
         std::regex_match(text, named);
}

bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  std::uint64_t x;
  std::uint64_t y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = numtext::ParseFloat(text);
  const bool accepted = parsed || parsed.error() == numtext::kValueOutOfRange;
  if (!parsed) {
    FUZZ_CHECK(
        parsed.error() == numtext::kInvalidSyntax || parsed.error() == numtext::kValueOutOfRange,
        "unknown error: %s", parsed.error().c_str());
  }
  if (size <= kRegexMaxLength) {
    FUZZ_CHECK(accepted == MatchesSyntax(text), "ParseFloat %s a text the syntax %s",
               accepted ? "accepts" : "rejects", accepted ? "rejects" : "accepts");
  }
  if (!accepted) return 0;

  std::string plain;
  for (char c : text) {
    if (c != '_') plain += c;
  }
  FUZZ_CHECK(plain.find('\0') == std::string::npos, "an accepted text holds a NUL");
  char* end = nullptr;
  errno = 0;
  const double reference = std::strtod(plain.c_str(), &end);
  FUZZ_CHECK(end == plain.c_str() + plain.size(), "strtod stops early");
  const bool namedInfinity = plain.find_first_of("iI") != std::string::npos;
  if (parsed) {
    FUZZ_CHECK(SameDouble(*parsed, reference), "value %a, strtod %a", *parsed, reference);
    FUZZ_CHECK(!std::isinf(*parsed) || namedInfinity, "a finite text gives an infinity");
  } else {
    FUZZ_CHECK(std::isinf(reference) && errno == ERANGE && !namedInfinity,
               "out of range, but strtod gives %a", reference);
  }
  return 0;
}

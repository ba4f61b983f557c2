#include "base/numtext/parse_float.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace numtext {
namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (LowerAscii(text[i]) != lower[i]) return false;
  }
  return true;
}

// Walks the text once, checking the syntax and copying every character but
// the underscores into `clean`, which is then valid input for strtod.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) { clean_.reserve(text.size()); }

  // Returns false on any syntax error.
  bool ScanNumber() {
    if (Peek() == '+' || Peek() == '-') clean_.push_back(text_[pos_++]);
    bool hex = false;
    if (Peek() == '0' && LowerAscii(PeekAt(1)) == 'x') {
      clean_.append(text_.substr(pos_, 2));
      pos_ += 2;
      hex = true;
    }
    if (!ScanMantissa(hex)) return false;
    char marker = LowerAscii(Peek());
    if (marker == (hex ? 'p' : 'e')) {
      clean_.push_back(text_[pos_++]);
      if (Peek() == '+' || Peek() == '-') clean_.push_back(text_[pos_++]);
      if (!ScanDigitRun(/*hex=*/false, /*afterPrefix=*/false)) return false;
    } else if (hex) {
      return false;  // a hexadecimal number needs its binary exponent
    }
    return pos_ == text_.size();
  }

  const std::string& clean() const { return clean_; }

 private:
  char Peek() const { return PeekAt(0); }
  char PeekAt(std::size_t ahead) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  // Digits with at most one point among them, at least one digit in all.
  bool ScanMantissa(bool hex) {
    bool sawDigits = false;
    if (Peek() != '.') {
      if (!ScanDigitRun(hex, /*afterPrefix=*/hex)) return false;
      sawDigits = true;
    }
    if (Peek() == '.') {
      clean_.push_back(text_[pos_++]);
      bool digitsFollow = hex ? IsHexDigit(Peek()) : IsDecimalDigit(Peek());
      if (digitsFollow) {
        if (!ScanDigitRun(hex, /*afterPrefix=*/false)) return false;
        sawDigits = true;
      }
    }
    return sawDigits;
  }

  // One or more digits, single underscores allowed between two digits. When
  // `afterPrefix` is set, the run may also open with an underscore, which then
  // stands between the 0x prefix and the first digit.
  bool ScanDigitRun(bool hex, bool afterPrefix) {
    auto isDigit = hex ? IsHexDigit : IsDecimalDigit;
    if (afterPrefix && Peek() == '_') ++pos_;
    if (!isDigit(Peek())) return false;
    while (true) {
      while (isDigit(Peek())) clean_.push_back(text_[pos_++]);
      if (Peek() != '_') return true;
      ++pos_;
      if (!isDigit(Peek())) return false;  // an underscore must be followed by a digit
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string clean_;
};

// strtod in the C locale, whatever the process's locale is: the point is
// always '.'. glibc's strtod rounds correctly, decimal and hexadecimal alike.
double StrtodC(const std::string& clean) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(clean.c_str(), nullptr, cLocale);
}

}  // namespace

std::expected<double, std::string> ParseFloat(std::string_view text) {
  // The named values, with or without a sign (nan: without only).
  std::string_view unsignedPart = text;
  bool negative = false;
  bool hasSign = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    hasSign = true;
    unsignedPart.remove_prefix(1);
  }
  if (EqualsIgnoringCase(unsignedPart, "inf") || EqualsIgnoringCase(unsignedPart, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (EqualsIgnoringCase(unsignedPart, "nan")) {
    if (hasSign) return std::unexpected(std::string(kInvalidSyntax));
    return std::numeric_limits<double>::quiet_NaN();
  }

  Scanner scanner(text);
  if (!scanner.ScanNumber()) return std::unexpected(std::string(kInvalidSyntax));
  double value = StrtodC(scanner.clean());
  // The text is a finite number, so an infinite result means it overflowed.
  // Underflow (ERANGE with a subnormal or zero result) is not an error here.
  if (std::isinf(value)) return std::unexpected(std::string(kValueOutOfRange));
  return value;
}

}  // namespace numtext

/*
 * Turns a parameter vector into a compact JSON array, reads such an array back, and saves a
 * classifier's parameters in that form. The reader makes one pass with a single byte index, which
 * moves past a token only after accepting it, so an error names the byte where the offending token
 * starts. JsonNumberLength first measures a number by JSON's grammar, and just that slice goes to
 * the float parser, which is left to judge its range.
 */
#include "trainer/classifier/weights_file.h"

#include <cstddef>

#include "base/fileio/fileio.h"
#include "base/numtext/format_float.h"
#include "base/numtext/parse_float.h"

namespace classifier {

std::string WeightsJson(std::span<const double> theta) {
  std::string text = "[";
  for (std::size_t j = 0; j < theta.size(); ++j) {
    if (j > 0) text += ',';
    text += numtext::FormatShortest(theta[j]);
  }
  text += ']';
  return text;
}

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at the start of `s`, or 0 when there is none:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
std::size_t JsonNumberLength(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading 0 is the whole integer part: for "01" the length is 1, and the caller then stops at
  // the 1, wanting a comma or a bracket.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    // A point needs a digit after it, so "1." gives 0 rather than the length of its valid start.
    if (digits() == 0) return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

}  // namespace

std::expected<std::vector<double>, std::string> ParseWeightsJson(std::string_view text) {
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && IsJsonSpace(text[i])) ++i;
  };
  auto fail = [&](const std::string& what) {
    return std::unexpected("at byte " + std::to_string(i) + ": " + what);
  };
  std::vector<double> theta;
  skipSpace();
  if (i == text.size() || text[i] != '[') return fail("expected \"[\", the start of a JSON array");
  ++i;
  skipSpace();
  // The empty array is settled here because the loop below demands a number at each turn, which is
  // also how "[1,]" is refused.
  if (i < text.size() && text[i] == ']') {
    ++i;
  } else {
    for (;;) {
      skipSpace();
      const std::size_t n = JsonNumberLength(text.substr(i));
      if (n == 0) return fail("expected a number");
      auto value = numtext::ParseFloat(text.substr(i, n));
      if (!value)
        return fail("the number " + std::string(text.substr(i, n)) + ": " + value.error());
      theta.push_back(*value);
      i += n;
      skipSpace();
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == ']') {
        ++i;
        break;
      }
      return fail("expected \",\" or \"]\"");
    }
  }
  skipSpace();
  if (i != text.size()) return fail("unexpected text after the array");
  return theta;
}

std::expected<void, std::string> SaveClassifierWeights(const ResultClassifier& c,
                                                       const std::string& path, mode_t mode) {
  return fileio::WriteWholeFile(path, WeightsJson(c.Parameters()), mode);
}

}  // namespace classifier

// word_tokeniser_fuzz: the word tokeniser on arbitrary bytes. Every word of
// Split is non-empty valid UTF-8 whose code points are all letters and already
// lower-case; Split equals a plain reference scanner (decode a code point or
// skip one bad byte, lower-case it, keep runs of letters); and EachWord with
// the built-in stop list visits exactly Split's words that are not in the
// list as src/base/words/testdata/stop_words.txt states it.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode/unicode13.h"
#include "base/words/stop_words.h"
#include "base/words/word_tokeniser.h"
#include "fuzz_check.h"

namespace {

// Decodes one well-formed UTF-8 sequence at s[i] (Unicode's table of
// well-formed byte sequences), returning its length, or 0.
std::size_t Decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned c0 = b(0);
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < left && b(k) >= lo && b(k) <= hi;
  };
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  if (c0 >= 0xC2 && c0 <= 0xDF && cont(1)) {
    cp = ((c0 & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    const unsigned lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2)) {
      cp = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      return 3;
    }
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    const unsigned lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      cp = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      return 4;
    }
  }
  return 0;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::vector<std::string> ReferenceSplit(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = Decode(text, i, cp);
    i += len == 0 ? 1 : len;
    if (len != 0) cp = unicode::SimpleLower(cp);
    if (len != 0 && unicode::IsLetter(cp)) {
      AppendUtf8(word, cp);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The stop list as the fixture file states it, one entry per line.
std::set<std::string, std::less<>> StopListFromFixture() {
  std::ifstream in(TRC_STOP_WORDS_FILE);
  std::set<std::string, std::less<>> words;
  for (std::string line; std::getline(in, line);) words.insert(line);
  FUZZ_CHECK(words.size() == 317, "cannot read the stop list from %s", TRC_STOP_WORDS_FILE);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const lsi::WordTokeniser plain;
  static const lsi::WordTokeniser withStops = words::MakeWordTokeniser();
  static const std::set<std::string, std::less<>> stopSet = StopListFromFixture();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> words = plain.Split(text);
  for (const std::string& w : words) {
    FUZZ_CHECK(!w.empty());
    for (std::size_t i = 0; i < w.size();) {
      char32_t cp = 0;
      const std::size_t len = Decode(w, i, cp);
      FUZZ_CHECK(len != 0, "a word is not valid UTF-8");
      FUZZ_CHECK(unicode::IsLetter(cp), "U+%04X in a word is not a letter",
                 static_cast<unsigned>(cp));
      FUZZ_CHECK(unicode::SimpleLower(cp) == cp, "U+%04X in a word is not lower-case",
                 static_cast<unsigned>(cp));
      i += len;
    }
  }
  FUZZ_CHECK(words == ReferenceSplit(text), "Split differs from the reference scanner");
  FUZZ_CHECK(withStops.Split(text) == words, "the stop list changes Split");

  std::vector<std::string> visited;
  withStops.EachWord(text, [&visited](std::string_view w) { visited.emplace_back(w); });
  std::vector<std::string> expected;
  for (const std::string& w : words) {
    if (!stopSet.contains(w)) expected.push_back(w);
  }
  FUZZ_CHECK(visited == expected, "EachWord differs from Split less the stop words");
  return 0;
}

/*
 * Runs the tokeniser through its public calls (Build, EachWord, Split) and compares the words it
 * hands out with expected lists. Tables of named texts go through one shared helper, which
 * collects the visited words in order, so a wrong split, a wrong lower-casing and a wrongly kept
 * stop word all show up as a differing list. Most tests share one tokeniser built from the
 * training stop list; others build small sets to reach table and list cases. For ASCII text, a
 * slow reference splitter supplies the expected words instead of hand-written ones.
 */
#include "base/words/word_tokeniser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/words/stop_words.h"

namespace lsi {
namespace {

// The tests run with the stop list of the training run (318 entries, "above"
// twice, some misspelt), so that they check the list itself too. The list
// lives beside the tokeniser, which does not depend on it.
constexpr const auto& kStopWordList = words::StopWordList;

using Words = std::vector<std::string>;

// Copies each word into an owning string inside the visitor, because the view may point into a
// buffer that the scan overwrites after the visitor returns.
Words EachWordOf(const WordTokeniser& tokeniser, std::string_view text) {
  Words words;
  tokeniser.EachWord(text, [&words](std::string_view word) { words.emplace_back(word); });
  return words;
}

// Built on the first call and then shared by reference. Sharing is sound because the tokeniser
// keeps no state between calls, so one test cannot influence another.
const WordTokeniser& WithStopList() {
  static const WordTokeniser tokeniser = WordTokeniser::Build(kStopWordList);
  return tokeniser;
}

// The text is a view, so what it points to must outlive the call that uses the case. Literals do,
// and so does a string temporary written inside the ExpectEachWord call, which lives until that
// full expression ends.
struct Case {
  const char* name;
  std::string_view text;
  Words want;
};

void ExpectEachWord(const WordTokeniser& tokeniser, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it; the trace
    // above names the case.
    EXPECT_EQ(EachWordOf(tokeniser, c.text), c.want);
  }
}

// Expected lists have stop words removed, which is why "a" is absent from the "@a[b`c{d/z:Z" case.
// That text uses the ASCII neighbours of the letter ranges, where an off-by-one would show. The
// NUL case gives its length, 8, because a view made from a plain literal would end at the zero
// byte.
TEST(WordTokeniserTest, WordsAndSeparators) {
  ExpectEachWord(
      WithStopList(),
      {
          {"empty text", "", {}},
          {"no letters", " 12,3 -- _!? \t\n", {}},
          {"stop word and hyphen",
           "The Quick-Brown fox's den",
           {"quick", "brown", "fox", "s", "den"}},
          {"apostrophe", "don't", {"don", "t"}},
          {"hyphen", "e-mail", {"e", "mail"}},
          {"digits", "abc123def", {"abc", "def"}},
          {"underscore", "x_y", {"x", "y"}},
          {"upper-case stop words", "ABOVE Above aBoVe", {}},
          {"misspelt entries match only themselves", "fify fifty thickv thick", {"fifty", "thick"}},
          {"stop words are whole words", "them theme there thereof", {"theme", "thereof"}},
          {"ASCII around letters", "@a[b`c{d/z:Z", {"b", "c", "d", "z", "z"}},
          {"NUL and controls", std::string_view("ab\0cd\x7fgh", 8), {"ab", "cd", "gh"}},
          {"word at both ends", "Zebra", {"zebra"}},
      });
}

// Stop words are matched after lower-casing: U+0130 maps to plain "i", so U+0130 followed by "T"
// becomes "it" and is dropped. The mapping can change the byte length (U+023A takes two bytes, its
// lower case three), so such words cannot be rewritten in place. The letter test also follows the
// mapping, and the version cases pin both to Unicode 13.0 tables.
TEST(WordTokeniserTest, UnicodeLettersAndLowerCasing) {
  ExpectEachWord(
      WithStopList(),
      {
          {"precomposed e acute stays", "caf\u00e9s", {"caf\u00e9s"}},
          {"capital E acute lower-cased", "CAF\u00c9 Caf\u00e9", {"caf\u00e9", "caf\u00e9"}},
          {"combining acute ends the word", "cafe\u0301s", {"cafe", "s"}},
          {"combining acute after a capital", "E\u0301", {"e"}},
          {"ASCII then non-ASCII then ASCII",
           "STRA\u00dfE na\u00efve",
           {"stra\u00dfe", "na\u00efve"}},
          {"non-ASCII at the start", "\u00c9cole", {"\u00e9cole"}},
          {"Greek capital sigma", "\u039f\u0394\u039f\u03a3", {"\u03bf\u03b4\u03bf\u03c3"}},
          {"Cyrillic",
           "\u041c\u043e\u0441\u043a\u0432\u0430",
           {"\u043c\u043e\u0441\u043a\u0432\u0430"}},
          {"Lt title case", "\u01c5ungla", {"\u01c6ungla"}},
          {"Lm modifier letter", "k\u02b0a", {"k\u02b0a"}},
          {"Lo ideographs", "\u65e5\u672c\u8a9e\u3002\u6587", {"\u65e5\u672c\u8a9e", "\u6587"}},
          {"4-byte capital lower-cased", "\U00010400\U00010401x", {"\U00010428\U00010429x"}},
          {"lower-casing grows UTF-8", "\u023aB", {"\u2c65b"}},
          {"lower-casing shrinks UTF-8", "\u2c62A\u1e9e", {"\u026ba\u00df"}},
          {"dotted capital I to plain i, then a stop word", "\u0130T \u0130Tem", {"item"}},
          {"Kelvin sign to ASCII k, then a stop word", "\u212aEEP \u212aeeper", {"keeper"}},
          {"ohm sign", "\u2126", {"\u03c9"}},
          {"Unicode separators",
           "a\u00a0b\u2019c\u2014d\u20ace\u00d7f\u3000g",
           {"b", "c", "d", "e", "f", "g"}},
          {"Unicode digits and numerals", "x\u0661y\u2160z\u00b2w", {"x", "y", "z", "w"}},
          {"symbols with case mappings are not letters", "p\u24b6q", {"p", "q"}},
          {"13.0 additions count", "\ua7c7\U00030000", {"\ua7c8\U00030000"}},
          {"letter from 14.0 does not count", "b\u0870c", {"b", "c"}},
          {"ideograph from 14.0 does not count", "\U0002a6dd\U0002a6de", {"\U0002a6dd"}},
          {"case pair from 14.0 neither maps nor counts", "x\u2c2fy\u2c5fz", {"x", "y", "z"}},
          {"capital from 16.0 does not map to its 13.0 letter", "\ua7cb\u0264", {"\u0264"}},
      });
}

// A failed decode skips one byte only, so a valid letter right after a broken lead survives. In
// "p\xe2\xc3\xa9z" the E2 byte ends "p", decoding resumes at C3 A9, and the second word is e acute
// followed by "z".
TEST(WordTokeniserTest, InvalidUtf8SeparatesWords) {
  // Letters after \x escapes are g..z, so that no escape runs on.
  ExpectEachWord(WithStopList(),
                 {
                     {"stray continuation bytes", "gh\x80pq\xbf", {"gh", "pq"}},
                     {"C0 and C1 leads (overlong pairs)", "a\xc0\xafz\xc1\x81q", {"z", "q"}},
                     {"overlong triple", "p\xe0\x80\xafq", {"p", "q"}},
                     {"overlong quadruple", "p\xf0\x80\x80\xafq", {"p", "q"}},
                     {"overlong form of 'A'", "p\xe0\x81\x81q", {"p", "q"}},
                     {"encoded surrogates", "p\xed\xa0\x80q\xed\xbf\xbfs", {"p", "q", "s"}},
                     {"above U+10FFFF", "p\xf4\x90\x80\x80q", {"p", "q"}},
                     {"F5..FF", "p\xf5\x80\x80\x80q\xfes\xfft", {"p", "q", "s", "t"}},
                     {"truncated pair before ASCII", "p\xc3q", {"p", "q"}},
                     {"truncated triple before ASCII", "p\xe2\x82q", {"p", "q"}},
                     {"truncated quadruple before ASCII", "p\xf0\x9f\x98q", {"p", "q"}},
                     {"truncated pair at the end", "p\xc3", {"p"}},
                     {"truncated triple at the end", "p\xe2\x82", {"p"}},
                     {"truncated lead, then a valid letter", "p\xe2\xc3\xa9z", {"p", "\u00e9z"}},
                     {"truncated quadruple, then a valid letter", "\xf0\x90\xc3\xa9", {"\u00e9"}},
                     {"inside non-ASCII words", "\u00e9\x80\u00e9", {"\u00e9", "\u00e9"}},
                     {"after a capital", "\u00c9\xff\u00c9", {"\u00e9", "\u00e9"}},
                     {"largest valid scalar value is no letter", "p\xf4\x8f\xbf\xbfq", {"p", "q"}},
                 });
}

TEST(WordTokeniserTest, SplitKeepsStopWords) {
  const WordTokeniser& tokeniser = WithStopList();
  EXPECT_EQ(tokeniser.Split("The Quick-Brown fox's den"),
            (Words{"the", "quick", "brown", "fox", "s", "den"}));
  // Both words are stop words that EachWord would drop, so this shows that Split turns off the
  // filter but still lower-cases.
  EXPECT_EQ(tokeniser.Split("ABOVE, \u0130T!"), (Words{"above", "it"}));
  EXPECT_EQ(tokeniser.Split(""), Words{});
  EXPECT_EQ(tokeniser.Split("\xff 42"), Words{});
}

// Every entry, in any case, is dropped, and a longer word is not: the hash set
// must find each of the 317 distinct entries.
TEST(WordTokeniserTest, DropsEveryEntryOfTheStopList) {
  const WordTokeniser& tokeniser = WithStopList();
  for (std::string_view entry : kStopWordList) {
    SCOPED_TRACE(entry);
    std::string upper(entry);
    // Works only for entries made of the letters a to z, which the subtraction moves to capitals:
    // 'a' is 97 - 97 + 65 = 65, 'A'.
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_EQ(EachWordOf(tokeniser, entry), Words{});
    EXPECT_EQ(EachWordOf(tokeniser, upper), Words{});
    // Relies on no entry being another entry plus "q"; a list that gained such a pair would fail
    // here although the tokeniser is right.
    EXPECT_EQ(EachWordOf(tokeniser, std::string(entry) + "q"), Words{std::string(entry) + "q"});
  }
}

TEST(WordTokeniserTest, BuildFromOtherLists) {
  // An empty list still gives a table of 16 free slots, so a lookup ends at its first slot. A
  // default-constructed tokeniser has no table and takes the early return instead.
  ExpectEachWord(WordTokeniser::Build({}),
                 {
                     {"empty list drops nothing", "The above", {"the", "above"}},
                 });
  // Seven entries, counted before the duplicate and the empty one fall away, need at least 8 * 7 =
  // 56 slots, so the table gets 64. "The" and "x1" are stored but cannot match, since scanned
  // words are lower-cased and contain no digits.
  ExpectEachWord(WordTokeniser::Build({"abc", "abc", "\u00e9t\u00e9", "The", "", "x1", "ab"}),
                 {
                     {"duplicates collapse", "abc ABC abcd", {"abcd"}},
                     {"prefix entry is exact", "a ab abx", {"a", "abx"}},
                     {"non-ASCII entry", "\u00c9T\u00c9 \u00e9t\u00e9s", {"\u00e9t\u00e9s"}},
                     {"capitalised entry never matches", "The THE the", {"the", "the", "the"}},
                     {"entry with a digit never matches", "x1", {"x"}},
                 });
  // At 100 bytes the entry exceeds the 16 that fit a packed key, so it goes to the sorted list and
  // is found by binary search. The run of 99 is a prefix of it and must be kept.
  const std::string longWord(100, 'w');
  const std::string_view longEntry[] = {longWord};
  ExpectEachWord(WordTokeniser::Build(longEntry),
                 {
                     {"long entry", longWord + " " + std::string(99, 'w'), {std::string(99, 'w')}},
                 });
}

// ASCII words of every length, at every alignment, in every case, with
// runs of separators of every length, against the plain definition (checked
// here for ASCII text only).
TEST(WordTokeniserTest, AsciiWordsAtEveryLengthAndPosition) {
  const auto plainWords = [](std::string_view text) {
    Words words;
    std::string word;
    // The added space ends a word that reaches the end of the text; without it the last word would
    // never be pushed.
    for (char ch : std::string(text) + " ") {
      if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
        word += static_cast<char>(ch | 0x20);
      } else if (!word.empty()) {
        // A linear search of the list itself, so the comparison also checks the packed keys and
        // the hash table against an independent lookup.
        if (std::find(std::begin(kStopWordList), std::end(kStopWordList), word) ==
            std::end(kStopWordList)) {
          words.push_back(word);
        }
        word.clear();
      }
    }
    return words;
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // ASCII neighbours of the letter ranges among them.
  const std::string separators = " @[`{/0123456789,.;:!?-_'\"()]}~^\x7f\t\n";
  const auto wordAt = [&letters](std::size_t start, std::size_t length) {
    std::string word;
    // Wraps round the 52 letters, so words can mix cases: start 50 and length 4 give "YZab".
    for (std::size_t j = 0; j < length; ++j) word += letters[(start + j) % letters.size()];
    return word;
  };
  // Lengths 1 to 20 cross both size limits in the scanner: 7 to 8 letters, where the single
  // eight-byte step no longer suffices, and 16 to 17, where lookup moves from the hash table to
  // the sorted list.
  for (std::size_t length = 1; length <= 20; ++length) {
    // Each extra leading separator shifts the words by one byte relative to the eight-byte loads.
    for (std::size_t lead = 0; lead <= 9; ++lead) {
      std::string text(separators.substr(0, lead));
      for (std::size_t k = 0; k < 20; ++k) {
        text += wordAt(3 * k + length + lead, length);
        // Adds 1 to 10 separators, so neighbouring words never merge and some gaps are longer than
        // one eight-byte load.
        text += separators.substr(k % 11, 1 + k % 10);
      }
      // Nothing follows this word, so the scan must end it at the end of the text without reading
      // beyond.
      text += wordAt(lead, length);
      SCOPED_TRACE(text);
      EXPECT_EQ(EachWordOf(WithStopList(), text), plainWords(text));
    }
  }
  // The trailing text keeps at least eight bytes ahead of the first word, so the eight-byte path
  // is tried. In "abcdefg" plus e acute it finds seven letters, sees a high byte next and must
  // leave the word to the slower path, or it would be cut in two.
  ExpectEachWord(WithStopList(), {
                                     {"stop words among longer text",
                                      "The cat and THE dog, OF course, went to Town.",
                                      {"cat", "dog", "course", "went", "town"}},
                                     {"ASCII word running into e acute",
                                      "abcdefg\u00e9 plus more text",
                                      {"abcdefg\u00e9", "plus", "text"}},
                                     {"capitals running into E acute",
                                      "ABC\u00c9DEF plus more text",
                                      {"abc\u00e9def", "plus", "text"}},
                                     {"ASCII word before a separator",
                                      "abcdefg\u00a0plus more text",
                                      {"abcdefg", "plus", "text"}},
                                     {"ASCII word before an invalid byte",
                                      "abcdefg\xffplus more text",
                                      {"abcdefg", "plus", "text"}},
                                     {"truncated lead bytes among ASCII",
                                      "gh\xc3 pq\xe1st\xdaZ plus more text",
                                      {"gh", "pq", "st", "z", "plus", "text"}},
                                     {"ASCII word before a combining mark",
                                      "Cafe\u0301 plus more text",
                                      {"cafe", "plus", "text"}},
                                 });
}

// Words lower-cased into the scanner's buffer stay distinct and whole,
// however long they are.
TEST(WordTokeniserTest, LongAndBufferedWords) {
  const std::string longUpper(5000, 'Q');
  const std::string longLower(5000, 'q');
  std::string longAccented;
  for (int i = 0; i < 1000; ++i) longAccented += "\u00c9";
  std::string longAccentedLower;
  for (int i = 0; i < 1000; ++i) longAccentedLower += "\u00e9";
  // The order matters: the 5000-byte word makes the shared buffer large before the 2000-byte
  // accented word reuses it, so leftover bytes would show. The last word is already lower case and
  // is handed out straight from the text.
  const std::string text = "\u00c9cole " + longUpper + " Short " + longAccented + " " + longLower;
  EXPECT_EQ(EachWordOf(WithStopList(), text),
            (Words{"\u00e9cole", longLower, "short", longAccentedLower, longLower}));
}

TEST(WordTokeniserTest, TakesAnyCallable) {
  // The call operator is const and counts through a pointer, so the same type works as a const
  // object and as a temporary. EachWord must keep that constness when it restores the visitor's
  // type from the untyped pointer.
  struct Counter {
    int* count;
    void operator()(std::string_view) const { ++*count; }
  };
  int count = 0;
  const Counter counter{&count};
  WithStopList().EachWord("one apple for two", counter);
  WithStopList().EachWord("four pears", Counter{&count});
  // Only "apple" and "pears" count; the number words and "for" are stop words.
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace lsi

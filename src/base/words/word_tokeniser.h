// word_tokeniser: splits a document text into the lower-cased words that the
// LSI pipeline counts, leaving out stop words.
//
// A text is read as UTF-8 and every code point is lower-cased by its simple
// Unicode 13.0 mapping. A word is a maximal run of letters (general category
// L of Unicode 13.0, after lower-casing); everything else separates words and
// is dropped: digits, spaces, punctuation (apostrophe, hyphen and underscore
// included), symbols, combining marks, and every byte that is not part of a
// valid UTF-8 sequence. After such a byte decoding resumes at the next byte,
// so a truncated sequence loses only its lead byte. Words are handed out in
// UTF-8.
//
// A WordTokeniser never changes once built; its const functions may be used
// from several threads at once and never fail.
#ifndef TRC_WORDS_WORD_TOKENISER_H_
#define TRC_WORDS_WORD_TOKENISER_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lsi {

// Kept name: the trainer's counting step and every face that must find the
// trainer's words (the companion, the Python module, the model files' word
// rule) call the tokeniser by this name.
class WordTokeniser {
 public:
  // A tokeniser that drops nothing, as Build({}) gives.
  WordTokeniser() = default;

  // A tokeniser that drops the words equal, byte for byte, to an entry of
  // `stopWords` (a kept name, as the trainer's stop list is handed over by
  // it). Duplicate entries collapse; an empty list drops nothing.
  static WordTokeniser Build(std::span<const std::string_view> stopWords);
  static WordTokeniser Build(std::initializer_list<std::string_view> stopWords) {
    return Build(std::span<const std::string_view>(stopWords.begin(), stopWords.size()));
  }

  // Calls `visit(std::string_view word)` for every word of `text` that is not
  // a stop word, in text order. The view may point into a buffer that is
  // overwritten once `visit` returns: copy it to keep it. Nothing is allocated
  // per word: words that need lower-casing share one buffer per call, which
  // grows only for ever longer words.
  template <class Visitor>
  void EachWord(std::string_view text, Visitor&& visit) const {
    using V = std::remove_reference_t<Visitor>;
    Scan(text, /*dropStopWords=*/true,
         WordSink{const_cast<void*>(static_cast<const void*>(std::addressof(visit))),
                  [](void* v, std::string_view word) { (*static_cast<V*>(v))(word); }});
  }

  // All words of `text` in order, stop words included.
  std::vector<std::string> Split(std::string_view text) const;

 private:
  // A type-erased reference to a visitor.
  struct WordSink {
    void* visitor;
    void (*call)(void* visitor, std::string_view word);
  };

  // A word of at most 16 bytes, zero-padded, as two little-endian words.
  // Words never contain a zero byte, so the padding is unambiguous.
  struct ShortKey {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
  };
  static constexpr std::size_t kShortMax = 16;

  void Scan(std::string_view text, bool dropStopWords, WordSink sink) const;
  bool IsStopWord(std::string_view word) const;
  // IsStopWord for a word of at most kShortMax bytes, packed as a ShortKey.
  bool IsShortStopWord(std::uint64_t lo, std::uint64_t hi) const;

  // The stop-word set. Entries of 1 to 16 bytes are kept in an open-addressing
  // hash table (linear probing, size a power of two, an all-zero key marks a
  // free slot) indexed by a multiplicative hash shifted right by shortShift_;
  // longer entries in a sorted list.
  std::vector<ShortKey> shortKeys_;
  int shortShift_ = 64;
  std::vector<std::string> longWords_;
};

}  // namespace lsi

#endif  // TRC_WORDS_WORD_TOKENISER_H_

// lsi/term_counter: learns a vocabulary from texts and counts its words per
// text, into a sparse term-document matrix.
#ifndef TRC_LSI_TERM_COUNTER_H_
#define TRC_LSI_TERM_COUNTER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lsi/word_tokeniser.h"
#include "matrix/sparse.h"

namespace lsi {

class TermCounter {
 public:
  explicit TermCounter(WordTokeniser tokeniser) : tokeniser_(std::move(tokeniser)) {}

  // Learns the vocabulary afresh (terms numbered 0, 1, 2, ... in order of
  // their first occurrence across all texts) and returns the m x N matrix of
  // counts: entry (t, d) is how often term t occurs in text d. Every text has
  // a column, also one without a counted word. Never fails.
  matrix::SparseMatrix FitTransform(std::span<const std::string> texts);

  // The index of `word` in the vocabulary, or -1.
  int64_t IndexOf(std::string_view word) const;
  int64_t VocabularySize() const { return static_cast<int64_t>(vocabulary_.size()); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  WordTokeniser tokeniser_;
  std::unordered_map<std::string, int64_t, Hash, std::equal_to<>> vocabulary_;
};

}  // namespace lsi

#endif  // TRC_LSI_TERM_COUNTER_H_

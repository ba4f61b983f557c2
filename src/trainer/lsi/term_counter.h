// lsi/term_counter: learns a vocabulary from texts and counts its words per
// text, into a sparse term-document matrix.
#ifndef TRC_LSI_TERM_COUNTER_H_
#define TRC_LSI_TERM_COUNTER_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/words/word_tokeniser.h"
#include "linalg/matrix/sparse.h"

namespace lsi {

// Kept name: the trainer's feature stage, the companion's rebuild of the
// trainer's model and their tests call the counting step by this name.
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
  // Term t of the vocabulary, 0 <= t < VocabularySize().
  std::string_view Term(int64_t t) const;
  // Replaces the vocabulary by `terms`, term t at index t (a vocabulary
  // learnt before, read back). Fails on a term that stands twice or is empty,
  // leaving the vocabulary empty.
  std::expected<void, std::string> AssignVocabulary(std::span<const std::string_view> terms);
  int64_t VocabularySize() const { return static_cast<int64_t>(termStart_.size()) - 1; }

 private:
  // The vocabulary: term t is chars_[termStart_[t], termStart_[t + 1]), found
  // through an open-addressing hash table (linear probing, a power-of-two
  // number of slots, at most half of them used). A slot holds the term's hash
  // and its index, -1 when free; words are compared only on equal hashes.
  struct Slot {
    uint64_t hash = 0;
    int64_t term = -1;
  };

  static uint64_t Hash(std::string_view word);
  // The slot holding `word`, or the free slot where it belongs.
  const Slot& Find(std::string_view word, uint64_t hash) const;
  // Adds `word`, which is not in the vocabulary yet, and returns its index.
  int64_t Insert(std::string_view word, uint64_t hash);
  void Clear();
  void Grow();

  WordTokeniser tokeniser_;
  std::string chars_;
  std::vector<std::size_t> termStart_{0};
  std::vector<Slot> slots_ = std::vector<Slot>(kInitialSlots);
  static constexpr std::size_t kInitialSlots = 1024;
};

}  // namespace lsi

#endif  // TRC_LSI_TERM_COUNTER_H_

// termfeatures/vocabulary: the term features of texts for a linear model on
// all terms. Words are the trainer's (lsi::WordTokeniser over
// pdfcmp::StopWordList: lower-cased Unicode letter runs, stop words left
// out), counted per text; with ngrams 2 the pairs of adjacent counted words
// (stop words removed first) are counted too, as extra terms written "w1 w2"
// (a space never occurs inside a word). A term's weight is its count times
// its IDF, ln((N + 1) / (df + 1)) over the N training texts, as in the
// trainer; with `normalise` each text's vector is then divided by its
// Euclidean length (a zero vector stays zero).
//
// A Vocabulary (words in order of first occurrence, as the trainer numbers
// them, then the pairs ordered by their two word indexes) turns any text
// into its sparse row; a training text gets exactly (bit for bit) the row it
// had in the fitted matrix, since both go through one routine. Words and
// pairs the vocabulary lacks are ignored. Fitting one is
// termfeatures/fit_features (on one machine) or termfeatures/partition_counts
// (from counts made elsewhere).
//
// Memory: one arena of word bytes, 32-bit term indexes, a hash table of 24
// bytes a slot for the words, the pairs' sorted keys (8 bytes a pair) and a
// hash table of 16 bytes a slot over them (at most half full, so 32 to 64
// bytes a pair). The matrix and the tables are large arrays filled once:
// they come from bigpages::Allocator.
#ifndef TRC_TERMFEATURES_VOCABULARY_H_
#define TRC_TERMFEATURES_VOCABULARY_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigpages/big_pages.h"
#include "base/words/word_tokeniser.h"

namespace termfeatures {

// Separates the two words of a pair in its written form.
inline constexpr char kPairSeparator = ' ';

// Pairs found in fewer texts than this are left out of the vocabulary: 2
// keeps about a third of the distinct pairs of real text with nearly the
// held-out figures of every pair, where 3 loses a little (bench/README.md).
// The term model keeps every pair on all terms,
// where the fit folds the pairs of one text (ridge/singletons), and uses
// this with components.
inline constexpr int64_t kDefaultPairMinDf = 2;

// A documents x terms matrix in compressed sparse rows: row r holds the
// entries rowStart[r] .. rowStart[r + 1] - 1 of col and value, columns
// strictly increasing, no stored zero.
struct CsrMatrix {
  int64_t rows = 0;
  int64_t cols = 0;
  bigpages::Vector<int64_t> rowStart{0};
  bigpages::Vector<uint32_t> col;
  bigpages::Vector<double> value;

  int64_t nonZeros() const { return static_cast<int64_t>(value.size()); }
  // The bytes of the three arrays.
  std::size_t Bytes() const;
};

// One sparse row, with the scratch space that builds it (reuse one Row for
// many texts to save allocations).
struct Row {
  std::vector<uint32_t> col;  // ascending
  std::vector<double> value;  // the weights, same length
  // Scratch: each term's count beside col before weighing, the text's words
  // (each its place in the text, or in chars when kInChars is set, its size
  // and hash; chars holds the lower-cased copies), their indexes, and its
  // terms, one per occurrence.
  std::vector<uint32_t> count;
  std::string chars;
  struct Word {
    std::size_t at;
    std::size_t size;
    uint64_t hash;
  };
  static constexpr std::size_t kInChars = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
  std::vector<Word> words;
  std::vector<uint32_t> ids;
  std::vector<uint32_t> seen;
};

class Vocabulary {
 public:
  // The vocabulary of a model file: the words (index order), the pairs as
  // word-index pairs (index order, after the words), the IDF of every term
  // (words then pairs), the number of training texts, ngrams and normalise.
  // Fails, saying why, on an empty, repeated or space-holding word, a pair
  // naming a word index out of range or standing twice, an IDF count that
  // does not match, a negative or non-finite IDF, or ngrams other than 1 or
  // 2 (or pairs with ngrams 1).
  static std::expected<Vocabulary, std::string> FromParts(
      std::span<const std::string_view> words, std::span<const std::pair<uint32_t, uint32_t>> pairs,
      std::vector<double> idf, int64_t documents, int ngrams, bool normalise);

  // No term: an index that no word or pair has.
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Makes a vocabulary in two steps (see below).
  class Builder;

  int64_t words() const { return static_cast<int64_t>(wordStart_.size()) - 1; }
  int64_t pairs() const { return static_cast<int64_t>(pairKeys_.size()); }
  int64_t size() const { return words() + pairs(); }
  int64_t documents() const { return documents_; }
  int ngrams() const { return ngrams_; }
  bool normalise() const { return normalise_; }
  const std::vector<double>& idf() const { return idf_; }

  // The pair table holds 32 to 64 bytes a pair. A caller that transforms no
  // text for a while (a fit, once it has the matrix) can drop it, and must
  // index the pairs again before the next Transform, which leaves pairs out
  // until then.
  void DropPairTable() { pairSlots_ = bigpages::Vector<PairSlot>(); }
  void IndexPairs();

  // Word w, 0 <= w < words().
  std::string_view Word(int64_t w) const;
  // Pair p (0 <= p < pairs()) as its two word indexes; it is term words() + p.
  std::pair<uint32_t, uint32_t> Pair(int64_t p) const;
  // Term t written out: the word, or "w1 w2" for a pair.
  std::string Term(int64_t t) const;
  // The same appended to `out`.
  void AppendTerm(int64_t t, std::string& out) const;
  // The index of `word`, or -1.
  int64_t IndexOfWord(std::string_view word) const;
  // The hash that places a word in the word table, and the table's number
  // of slots (a power of two): with both a test can make words that meet in
  // one slot under one tag.
  static uint64_t WordHash(std::string_view word);
  std::size_t wordSlots() const { return wordSlots_.size(); }

  // The sparse row of `text` into `row` (its previous content is replaced).
  // `fetchAhead`, one value per term (a model's weights, say), is read from
  // the memory cache ahead of the caller's reads of the row's terms; any
  // other size is ignored.
  void Transform(std::string_view text, Row& row, std::span<const double> fetchAhead = {}) const;
  // The row of the word indexes in row.ids (kNone for unknown words), as
  // Transform makes it from them: a fit that has its texts' word indexes
  // builds their rows here.
  void BuildRow(Row& row, const double* fetchAhead = nullptr) const;

 private:
  // Word table: open addressing; a slot holds the word's index plus one (0
  // when free), a tag of its hash and length, its first 8 bytes and (from 9
  // bytes on) its last 8, so a word of up to 16 bytes is found without
  // reading the word arena.
  struct WordSlot {
    uint32_t indexPlusOne = 0;
    uint32_t tag = 0;
    uint64_t prefix = 0;
    uint64_t suffix = 0;
  };
  uint32_t FindWord(std::string_view word, uint64_t hash) const;
  uint32_t InsertWord(std::string_view word, uint64_t hash);
  // A word table of `slots` slots (a power of two, more than twice the
  // words), the words placed anew.
  void ResizeWords(std::size_t slots);
  // The term index of the pair (first, second), or kNone.
  uint32_t FindPair(uint32_t first, uint32_t second) const;
  // row.col and row.count from the word indexes in row.ids.
  // (fetchAhead: as for Transform, or null.)
  void CountTerms(Row& row, const double* fetchAhead) const;
  // A word table of at least 2 · words slots (fewer rehashes when loading).
  void ReserveWords(std::size_t words);

  lsi::WordTokeniser tokeniser_ = lsi::WordTokeniser::Build({});
  std::string chars_;
  std::vector<uint64_t> wordStart_{0};
  bigpages::Vector<WordSlot> wordSlots_ = bigpages::Vector<WordSlot>(1024);
  bigpages::Vector<uint64_t> pairKeys_;  // pair p's key (w1 << 32 | w2), ascending
  // Pair table: open addressing over the keys (kFreeKey when free), with
  // each pair's term index.
  struct PairSlot {
    uint64_t key;
    uint64_t term;
  };
  bigpages::Vector<PairSlot> pairSlots_;
  int pairShift_ = 64;
  // Bit w: word w starts (pairStarts_) or ends (pairEnds_) some pair. A
  // word that does neither is not looked up, which saves most lookups of
  // pairs the vocabulary lacks (a few KB, so they stay in the cache).
  std::vector<uint64_t> pairStarts_;
  std::vector<uint64_t> pairEnds_;
  bool MayPair(uint32_t first, uint32_t second) const {
    return (pairStarts_[first >> 6] >> (first & 63) & (pairEnds_[second >> 6] >> (second & 63)) &
            1) != 0;
  }
  std::vector<double> idf_;
  int64_t documents_ = 0;
  int ngrams_ = 1;
  bool normalise_ = true;
};

// Makes a vocabulary in two steps: the words, numbered as they are
// inserted (a builder also serves as the table that numbers a share of the
// texts' words while fitting), then the pairs, the IDF and the options.
class Vocabulary::Builder {
 public:
  Builder() = default;
  int64_t words() const { return v_.words(); }
  std::string_view Word(int64_t w) const { return v_.Word(w); }
  // The index of `word`, whose WordHash is `hash`, or kNone.
  uint32_t Find(std::string_view word, uint64_t hash) const { return v_.FindWord(word, hash); }
  // Adds `word` (not yet in) as the next index, which it returns.
  uint32_t Insert(std::string_view word, uint64_t hash) { return v_.InsertWord(word, hash); }
  // Room for `words` words without a rehash.
  void Reserve(std::size_t words) { v_.ReserveWords(words); }
  // The vocabulary of the words so far and `pairKeys` (each first << 32 |
  // second, ascending), with the IDF of every term (words then pairs).
  // The builder is spent.
  Vocabulary Build(bigpages::Vector<uint64_t> pairKeys, std::vector<double> idf, int64_t documents,
                   int ngrams, bool normalise) &&;

 private:
  Vocabulary v_;
};

}  // namespace termfeatures

#endif  // TRC_TERMFEATURES_VOCABULARY_H_

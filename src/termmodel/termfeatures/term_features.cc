#include "termmodel/termfeatures/term_features.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "base/byteload/byte_load.h"
#include "base/unicode/utf8.h"
#include "base/words/stop_words.h"
#include "termmodel/termfeatures/fit_hooks.h"

namespace termfeatures {
namespace {

using byteload::Load8;
using byteload::LoadShort;
using byteload::SameBytes;

__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t kMulA = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMulB = 0xD6E8FEB86659FD93ull;

inline uint64_t Fold(uint64_t a, uint64_t b) {
  const Wide r = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// A word's hash: eight bytes at a time, each folded in by a wide multiply.
inline uint64_t HashWord(std::string_view word) {
  const char* p = word.data();
  std::size_t n = word.size();
  uint64_t h = kMulB ^ n;
  while (n >= 8) {
    h = Fold(h ^ Load8(p), kMulA);
    p += 8;
    n -= 8;
  }
  if (n > 0) h = Fold(h ^ LoadShort(p, n), kMulA);
  return Fold(h, kMulB);
}

inline uint64_t PairKey(uint32_t a, uint32_t b) { return (uint64_t{a} << 32) | b; }

inline std::size_t PairHome(uint64_t key, int shift) {
  return static_cast<std::size_t>(Fold(key, kMulA) * kMulB >> shift);
}

// Document frequencies of pairs while fitting: open addressing over the keys,
// each slot holding its key, its count and the last text (plus one) that
// counted it together, so that counting a pair touches one cache line.
class PairCounter {
 public:
  PairCounter() { Resize(1 << 16); }

  void Add(uint64_t key, uint32_t documentPlusOne) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = PairHome(key, shift_);
    while (slots_[i].key != key) {
      if (slots_[i].key == kFree) {
        slots_[i] = {key, 0, 0};
        if (++used_ * 2 > slots_.size()) {
          Grow();
          Add(key, documentPlusOne);
          return;
        }
        break;
      }
      i = (i + 1) & mask;
    }
    Slot& slot = slots_[i];
    if (slot.last != documentPlusOne) {
      slot.last = documentPlusOne;
      ++slot.df;
    }
  }

  std::size_t distinct() const { return used_; }

  // Appends the keys counted in at least minDf texts, with their counts.
  void Kept(int64_t minDf, std::vector<std::pair<uint64_t, uint32_t>>& kept) const {
    for (const Slot& slot : slots_) {
      if (slot.key != kFree && slot.df >= minDf) kept.emplace_back(slot.key, slot.df);
    }
  }

 private:
  static constexpr uint64_t kFree = ~uint64_t{0};
  struct Slot {
    uint64_t key;
    uint32_t df;
    uint32_t last;
  };

  void Resize(std::size_t slots) {
    slots_.assign(slots, Slot{kFree, 0, 0});
    shift_ = 64 - std::countr_zero(slots);
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    Resize(old.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.key == kFree) continue;
      std::size_t i = PairHome(slot.key, shift_);
      while (slots_[i].key != kFree) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  int shift_ = 48;
};

// Sorts `terms` (all at most maxTerm) ascending, with `scratch` as room. A
// text's terms are a few dozen to a few hundred random indexes: from 24 on,
// a radix sort on 7-bit digits (as many passes as maxTerm needs; a digit
// that all share is skipped) takes a third of the time of a comparison sort
// or less.
void SortTerms(std::vector<uint32_t>& terms, std::vector<uint32_t>& scratch, uint32_t maxTerm) {
  constexpr int kBits = 7;
  constexpr uint32_t kDigits = 1u << kBits;
  const std::size_t n = terms.size();
  if (n < 24) {
    std::sort(terms.begin(), terms.end());
    return;
  }
  const int passes = (std::bit_width(maxTerm | 1u) + kBits - 1) / kBits;
  uint32_t count[(32 + kBits - 1) / kBits][kDigits] = {};
  for (const uint32_t t : terms) {
    for (int p = 0; p < passes; ++p) ++count[p][(t >> (kBits * p)) & (kDigits - 1)];
  }
  scratch.resize(n);
  uint32_t* from = terms.data();
  uint32_t* to = scratch.data();
  for (int p = 0; p < passes; ++p) {
    uint32_t* c = count[p];
    const int shift = kBits * p;
    if (c[(from[0] >> shift) & (kDigits - 1)] == n) continue;
    uint32_t sum = 0;
    for (uint32_t& slot : std::span(c, kDigits)) {
      const uint32_t here = slot;
      slot = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i) to[c[(from[i] >> shift) & (kDigits - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != terms.data()) std::copy(from, from + n, terms.data());
}

inline double Idf(double documentsPlusOne, uint32_t df) {
  return std::log(documentsPlusOne / static_cast<double>(df + 1));
}

}  // namespace

std::size_t CsrMatrix::Bytes() const {
  return rowStart.size() * sizeof(int64_t) + col.size() * sizeof(uint32_t) +
         value.size() * sizeof(double);
}

std::string_view Vocabulary::Word(int64_t w) const {
  const auto i = static_cast<std::size_t>(w);
  return std::string_view(chars_).substr(wordStart_[i], wordStart_[i + 1] - wordStart_[i]);
}

std::pair<uint32_t, uint32_t> Vocabulary::Pair(int64_t p) const {
  const uint64_t key = pairKeys_[static_cast<std::size_t>(p)];
  return {static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key)};
}

std::string Vocabulary::Term(int64_t t) const {
  std::string out;
  AppendTerm(t, out);
  return out;
}

void Vocabulary::AppendTerm(int64_t t, std::string& out) const {
  if (t < words()) {
    out += Word(t);
    return;
  }
  const auto [a, b] = Pair(t - words());
  out += Word(a);
  out += kPairSeparator;
  out += Word(b);
}

namespace {

// A word's first (up to) 8 bytes, zero-padded, its last 8 when it has more
// than 8 (else 0), and the tag its slot holds: 24 bits of the hash above the
// ones that pick the slot, and the length up to 255.
inline uint64_t Prefix(std::string_view word) {
  if (word.size() >= 8) return Load8(word.data());
  return word.empty() ? 0 : LoadShort(word.data(), word.size());
}

inline uint64_t Suffix(std::string_view word) {
  return word.size() > 8 ? Load8(word.data() + word.size() - 8) : 0;
}

inline uint32_t Tag(std::string_view word, uint64_t hash) {
  return static_cast<uint32_t>(hash >> 40) << 8 |
         static_cast<uint32_t>(std::min<std::size_t>(word.size(), 255));
}

constexpr uint64_t kFreeKey = ~uint64_t{0};

}  // namespace

uint32_t Vocabulary::FindWord(std::string_view word, uint64_t hash) const {
  const std::size_t mask = wordSlots_.size() - 1;
  const uint32_t tag = Tag(word, hash);
  const uint64_t prefix = Prefix(word);
  const uint64_t suffix = Suffix(word);
  for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
    const WordSlot& slot = wordSlots_[i];
    if (slot.indexPlusOne == 0) return kNone;
    if (slot.tag != tag || slot.prefix != prefix || slot.suffix != suffix) continue;
    const auto w = static_cast<std::size_t>(slot.indexPlusOne - 1);
    // Up to 16 bytes, the length (in the tag) and the two ends are the word.
    if (word.size() <= 16) return static_cast<uint32_t>(w);
    const std::size_t begin = wordStart_[w];
    const std::size_t size = wordStart_[w + 1] - begin;
    if (size == word.size() && SameBytes(chars_.data() + begin + 8, word.data() + 8, size - 8)) {
      return static_cast<uint32_t>(w);
    }
  }
}

uint32_t Vocabulary::InsertWord(std::string_view word, uint64_t hash) {
  const auto w = static_cast<uint32_t>(words());
  chars_.append(word);
  wordStart_.push_back(chars_.size());
  const std::size_t mask = wordSlots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  while (wordSlots_[i].indexPlusOne != 0) i = (i + 1) & mask;
  wordSlots_[i] = {w + 1, Tag(word, hash), Prefix(word), Suffix(word)};
  if ((uint64_t{w} + 1) * 2 > wordSlots_.size()) ResizeWords(wordSlots_.size() * 2);
  return w;
}

void Vocabulary::ResizeWords(std::size_t slots) {
  bigpages::Vector<WordSlot> old(slots);
  old.swap(wordSlots_);
  const std::size_t mask = wordSlots_.size() - 1;
  for (const WordSlot& slot : old) {
    if (slot.indexPlusOne == 0) continue;
    const auto w = static_cast<int64_t>(slot.indexPlusOne - 1);
    std::size_t i = static_cast<std::size_t>(HashWord(Word(w))) & mask;
    while (wordSlots_[i].indexPlusOne != 0) i = (i + 1) & mask;
    wordSlots_[i] = slot;
  }
}

uint64_t Vocabulary::WordHash(std::string_view word) { return HashWord(word); }

int64_t Vocabulary::IndexOfWord(std::string_view word) const {
  const uint32_t w = FindWord(word, HashWord(word));
  return w == kNone ? -1 : static_cast<int64_t>(w);
}

uint32_t Vocabulary::FindPair(uint32_t first, uint32_t second) const {
  if (pairSlots_.empty()) return kNone;
  const uint64_t key = PairKey(first, second);
  const std::size_t mask = pairSlots_.size() - 1;
  for (std::size_t i = PairHome(key, pairShift_);; i = (i + 1) & mask) {
    const PairSlot& slot = pairSlots_[i];
    if (slot.key == key) return static_cast<uint32_t>(slot.term);
    if (slot.key == kFreeKey) return kNone;
  }
}

void Vocabulary::IndexPairs() {
  pairSlots_.clear();
  pairStarts_.assign(static_cast<std::size_t>(words() / 64 + 1), 0);
  pairEnds_.assign(pairStarts_.size(), 0);
  for (const uint64_t key : pairKeys_) {
    const uint64_t first = key >> 32;
    const uint64_t second = key & 0xFFFFFFFFu;
    pairStarts_[first >> 6] |= uint64_t{1} << (first & 63);
    pairEnds_[second >> 6] |= uint64_t{1} << (second & 63);
  }
  if (pairKeys_.empty()) return;
  std::size_t slots = 2;
  while (slots < pairKeys_.size() * 2) slots *= 2;
  pairSlots_.assign(slots, PairSlot{kFreeKey, 0});
  pairShift_ = 64 - std::countr_zero(slots);
  const std::size_t mask = slots - 1;
  for (std::size_t p = 0; p < pairKeys_.size(); ++p) {
    std::size_t i = PairHome(pairKeys_[p], pairShift_);
    while (pairSlots_[i].key != kFreeKey) i = (i + 1) & mask;
    pairSlots_[i] = {pairKeys_[p], static_cast<uint64_t>(words()) + p};
  }
}

void Vocabulary::CountTerms(Row& row, const double* fetchAhead) const {
  row.col.clear();
  row.count.clear();
  // Every occurrence of a term, then sorted: a term's count is the length
  // of its run (no table of all terms to touch at random).
  std::vector<uint32_t>& terms = row.seen;
  terms.clear();
  const bool withPairs = ngrams_ == 2 && !pairKeys_.empty();
  if (withPairs) {
    // The pairs' slots are fetched ahead, so that their cache misses
    // overlap rather than come one after another in the loop below.
    for (std::size_t i = 1; i < row.ids.size(); ++i) {
      if (row.ids[i - 1] == kNone || row.ids[i] == kNone) continue;
      if (!MayPair(row.ids[i - 1], row.ids[i])) continue;
      __builtin_prefetch(&pairSlots_[PairHome(PairKey(row.ids[i - 1], row.ids[i]), pairShift_)]);
    }
  }
  uint32_t prev = kNone;
  for (const uint32_t id : row.ids) {
    if (id == kNone) {
      prev = kNone;
      continue;
    }
    // Each term's IDF (and fetchAhead value) is fetched ahead too, for the
    // reads after the sort.
    terms.push_back(id);
    __builtin_prefetch(idf_.data() + id);
    if (fetchAhead) __builtin_prefetch(fetchAhead + id);
    if (withPairs && prev != kNone && MayPair(prev, id)) {
      const uint32_t t = FindPair(prev, id);
      if (t != kNone) {
        terms.push_back(t);
        __builtin_prefetch(idf_.data() + t);
        if (fetchAhead) __builtin_prefetch(fetchAhead + t);
      }
    }
    prev = id;
  }
  // row.col is free until the runs are counted: it is the sort's room.
  SortTerms(terms, row.col, static_cast<uint32_t>(size() - 1));
  row.col.clear();
  for (std::size_t i = 0; i < terms.size();) {
    const uint32_t t = terms[i];
    std::size_t j = i + 1;
    while (j < terms.size() && terms[j] == t) ++j;
    row.col.push_back(t);
    row.count.push_back(static_cast<uint32_t>(j - i));
    i = j;
  }
}

void Vocabulary::BuildRow(Row& row, const double* fetchAhead) const {
  CountTerms(row, fetchAhead);
  row.value.clear();
  std::size_t kept = 0;
  for (std::size_t e = 0; e < row.col.size(); ++e) {
    const double v = static_cast<double>(row.count[e]) * idf_[row.col[e]];
    if (v == 0) continue;
    row.col[kept++] = row.col[e];
    row.value.push_back(v);
  }
  row.col.resize(kept);
  if (!normalise_) return;
  double squares = 0;
  for (const double v : row.value) squares += v * v;
  if (squares == 0) return;
  const double norm = std::sqrt(squares);
  for (double& v : row.value) v /= norm;
}

void Vocabulary::Transform(std::string_view text, Row& row,
                           std::span<const double> fetchAhead) const {
  // All the words first, each word's slot fetched ahead, then the lookups:
  // their cache misses overlap instead of coming one after another. A word
  // that lies in the text is kept as its place there; one the tokeniser
  // lower-cased into its own buffer, which lives only during the call, is
  // copied into row.chars.
  row.chars.clear();
  row.words.clear();
  const std::size_t mask = wordSlots_.size() - 1;
  const uintptr_t textBegin = reinterpret_cast<uintptr_t>(text.data());
  tokeniser_.EachWord(text, [&](std::string_view word) {
    const uint64_t hash = HashWord(word);
    __builtin_prefetch(&wordSlots_[static_cast<std::size_t>(hash) & mask]);
    const uintptr_t at = reinterpret_cast<uintptr_t>(word.data()) - textBegin;
    if (at < text.size()) {
      row.words.push_back({at, word.size(), hash});
    } else {
      row.words.push_back({row.chars.size() | Row::kInChars, word.size(), hash});
      row.chars.append(word);
    }
  });
  row.ids.clear();
  for (const Row::Word& w : row.words) {
    const char* base = (w.at & Row::kInChars) != 0 ? row.chars.data() : text.data();
    row.ids.push_back(FindWord(std::string_view(base + (w.at & ~Row::kInChars), w.size), w.hash));
  }
  BuildRow(row, static_cast<int64_t>(fetchAhead.size()) == size() ? fetchAhead.data() : nullptr);
}

void Vocabulary::ReserveWords(std::size_t words) {
  std::size_t slots = wordSlots_.size();
  while (slots < 2 * (words + 1)) slots *= 2;
  if (slots > wordSlots_.size()) ResizeWords(slots);
}

std::expected<Vocabulary, std::string> Vocabulary::FromParts(
    std::span<const std::string_view> words, std::span<const std::pair<uint32_t, uint32_t>> pairs,
    std::vector<double> idf, int64_t documents, int ngrams, bool normalise) {
  if (ngrams != 1 && ngrams != 2) {
    return std::unexpected("ngrams is " + std::to_string(ngrams) + ", not 1 or 2");
  }
  if (ngrams == 1 && !pairs.empty()) return std::unexpected(std::string("pairs with ngrams 1"));
  if (words.size() + pairs.size() >= kNone) return std::unexpected(std::string("too many terms"));
  if (idf.size() != words.size() + pairs.size()) {
    return std::unexpected(std::to_string(idf.size()) + " IDF weights for " +
                           std::to_string(words.size() + pairs.size()) + " terms");
  }
  for (std::size_t t = 0; t < idf.size(); ++t) {
    if (!std::isfinite(idf[t]) || idf[t] < 0) {
      return std::unexpected("the IDF weight of term " + std::to_string(t) +
                             " is negative or not finite");
    }
  }
  Vocabulary v;
  v.tokeniser_ = words::MakeWordTokeniser();
  v.ReserveWords(words.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = words[w];
    const auto refused = [w](const char* why) {
      return std::unexpected("word " + std::to_string(w) + why);
    };
    if (word.empty()) return refused(" is empty");
    if (word.find_first_of(" \n") != std::string_view::npos) {
      return refused(" holds a space or a line break");
    }
    if (!unicode::IsUtf8(word)) return refused(" is not UTF-8");
    const uint64_t hash = HashWord(word);
    if (v.FindWord(word, hash) != kNone) return refused(" stands twice");
    v.InsertWord(word, hash);
  }
  v.pairKeys_.reserve(pairs.size());
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto [a, b] = pairs[p];
    const auto refused = [p](const char* why) {
      return std::unexpected("pair " + std::to_string(p) + why);
    };
    if (a >= words.size() || b >= words.size()) {
      return refused(" names a word that is not in the vocabulary");
    }
    const uint64_t key = PairKey(a, b);
    if (!v.pairKeys_.empty() && key <= v.pairKeys_.back()) {
      return refused(" stands twice or out of order");
    }
    v.pairKeys_.push_back(key);
  }
  v.IndexPairs();
  v.idf_ = std::move(idf);
  v.documents_ = documents;
  v.ngrams_ = ngrams;
  v.normalise_ = normalise;
  return v;
}

// Fits a vocabulary on up to two threads, to the same bits on one:
//  1. each thread numbers the words of its share of the texts (a first and a
//     second part, split by bytes) in its own table, keeping the texts' word
//     indexes and the words' document counts;
//  2. the second part's words are merged into the first's table in the
//     order of their first occurrence, which numbers every word by its
//     first occurrence in all the texts, and its indexes are renumbered;
//  3. each thread counts the document frequency of the pairs whose hash
//     falls in its half, over all texts;
//  4. each thread builds the rows of its part, which are joined at the end.
class Fitter {
 public:
  static std::expected<FittedFeatures, std::string> Fit(textarena::Texts texts,
                                                        const FeatureOptions& options) {
    if (texts.empty()) return std::unexpected(std::string("there is no text to learn from"));
    if (options.ngrams != 1 && options.ngrams != 2) {
      return std::unexpected("ngrams must be 1 or 2, not " + std::to_string(options.ngrams));
    }
    if (options.pairMinDf < 1) {
      return std::unexpected("the pairs' minimum document frequency must be at least 1, not " +
                             std::to_string(options.pairMinDf));
    }
    if (texts.size() >= Vocabulary::kNone) {
      return std::unexpected(std::string("too many texts (at most 4294967294)"));
    }
    const lsi::WordTokeniser tokeniser = words::MakeWordTokeniser();
    const int threads = texts.size() >= 2 && options.threads >= 2 ? 2 : 1;
    std::vector<Part> parts(static_cast<std::size_t>(threads));
    parts[0].end = texts.size();
    if (threads == 2) {
      std::size_t bytes = 0;
      for (std::size_t d = 0; d < texts.size(); ++d) bytes += texts[d].size();
      std::size_t d = 0;
      for (std::size_t half = 0; d + 1 < texts.size() && half < bytes / 2; ++d) {
        half += texts[d].size();
      }
      parts[0].end = std::max<std::size_t>(d, 1);
      parts[1].begin = parts[0].end;
      parts[1].end = texts.size();
    }
    OnThreads(threads,
              [&](int t) { CountWords(texts, tokeniser, parts[static_cast<std::size_t>(t)]); });
    for (const Part& part : parts) {
      if (part.tooMany) return std::unexpected(std::string("too many distinct words"));
    }

    FittedFeatures out;
    Vocabulary& v = out.vocabulary;
    v = std::move(parts[0].words);
    v.tokeniser_ = tokeniser;
    v.ngrams_ = options.ngrams;
    v.normalise_ = options.normalise;
    v.documents_ = static_cast<int64_t>(texts.size());
    std::vector<uint32_t> wordDf = std::move(parts[0].df);
    if (threads == 2 && !MergeWords(v, wordDf, parts[1])) {
      return std::unexpected(std::string("too many distinct words"));
    }
    bool anyToken = false;
    for (const Part& part : parts) anyToken = anyToken || !part.tokens.empty();
    if (!anyToken) return std::unexpected(std::string("no text has a word to count"));

    std::vector<uint32_t> pairDf;
    if (options.ngrams == 2) {
      // Each thread counts the pairs of its hash half, then sorts those it
      // keeps; the sorted halves are merged.
      std::vector<std::vector<std::pair<uint64_t, uint32_t>>> halves(
          static_cast<std::size_t>(threads));
      std::vector<int64_t> distinct(halves.size());
      OnThreads(threads, [&](int t) {
        const auto i = static_cast<std::size_t>(t);
        {
          PairCounter counter;
          CountPairs(parts, t, threads, counter);
          distinct[i] = static_cast<int64_t>(counter.distinct());
          counter.Kept(options.pairMinDf, halves[i]);
        }
        std::sort(halves[i].begin(), halves[i].end());
      });
      for (const int64_t d : distinct) out.distinctPairs += d;
      std::vector<std::pair<uint64_t, uint32_t>> kept;
      if (halves.size() == 1) {
        kept = std::move(halves[0]);
      } else {
        kept.resize(halves[0].size() + halves[1].size());
        std::merge(halves[0].begin(), halves[0].end(), halves[1].begin(), halves[1].end(),
                   kept.begin());
      }
      halves.clear();
      v.pairKeys_.resize(kept.size());
      pairDf.resize(kept.size());
      for (std::size_t i = 0; i < kept.size(); ++i) {
        v.pairKeys_[i] = kept[i].first;
        pairDf[i] = kept[i].second;
      }
      if (v.words() + static_cast<int64_t>(v.pairKeys_.size()) >= Vocabulary::kNone) {
        return std::unexpected(std::string("too many distinct words and pairs"));
      }
    }
    v.IndexPairs();
    const double documentsPlusOne = static_cast<double>(texts.size() + 1);
    v.idf_.reserve(wordDf.size() + pairDf.size());
    for (const uint32_t df : wordDf) v.idf_.push_back(Idf(documentsPlusOne, df));
    for (const uint32_t df : pairDf) v.idf_.push_back(Idf(documentsPlusOne, df));

    // A text has at most one entry per counted word and one per pair. Block 0
    // gets room for every text's entries, so that joining the blocks copies
    // only the others (room no entry takes is never touched, so it costs no
    // memory); the others get room for three quarters of theirs.
    std::vector<CsrMatrix> blocks(static_cast<std::size_t>(threads));
    std::size_t tokens = 0;
    for (const Part& part : parts) tokens += part.tokens.size();
    const auto perToken = static_cast<std::size_t>(options.ngrams);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const std::size_t room =
          b == 0 ? tokens * perToken : parts[b].tokens.size() * perToken * 3 / 4;
      blocks[b].col.reserve(room);
      blocks[b].value.reserve(room);
    }
    OnThreads(threads, [&](int t) {
      BuildRows(v, parts[static_cast<std::size_t>(t)], blocks[static_cast<std::size_t>(t)]);
    });
    parts.clear();
    out.matrix = Join(blocks, v.size());
    return out;
  }

 private:
  // One thread's share of the texts, [begin, end).
  struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
    Vocabulary words;                   // the words of the share, by first occurrence in it
    std::vector<uint32_t> df;           // per word: the texts of the share holding it
    bigpages::Vector<uint32_t> tokens;  // the share's word indexes, text after text
    std::vector<int64_t> tokenStart{0};
    bool tooMany = false;
  };

  // Runs task(t) for t in [0, threads), task(0) on the calling thread and
  // task(1) on a second one; where no second thread can be started, task(1)
  // runs after task(0) on the calling thread (the tasks share nothing, so the
  // result is the same). An exception from either task (std::bad_alloc) is
  // thrown here once both have ended.
  template <typename Task>
  static void OnThreads(int threads, const Task& task) {
    std::thread second;
    std::exception_ptr secondFailed;
    if (threads == 2) {
      try {
        second = std::thread([&] {
          try {
            if (fit_hooks::beforeSecondThreadTask != nullptr) fit_hooks::beforeSecondThreadTask();
            task(1);
          } catch (...) {
            secondFailed = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        // No thread to be had: both tasks run here.
      }
    }
    struct Joiner {
      std::thread& thread;
      ~Joiner() {
        if (thread.joinable()) thread.join();
      }
    } joiner{second};
    task(0);
    if (!second.joinable()) {
      if (threads == 2) task(1);
      return;
    }
    second.join();
    if (secondFailed) std::rethrow_exception(secondFailed);
  }

  static void CountWords(textarena::Texts texts, const lsi::WordTokeniser& tokeniser, Part& part) {
    std::size_t textBytes = 0;
    for (std::size_t d = part.begin; d < part.end; ++d) textBytes += texts[d].size();
    part.tokens.reserve(textBytes / 10);
    part.tokenStart.reserve(part.end - part.begin + 1);
    Vocabulary& v = part.words;
    std::vector<uint32_t> last;
    for (std::size_t d = part.begin; d < part.end; ++d) {
      const auto mark = static_cast<uint32_t>(d + 1);
      tokeniser.EachWord(texts[d], [&](std::string_view word) {
        const uint64_t hash = HashWord(word);
        uint32_t id = v.FindWord(word, hash);
        if (id == Vocabulary::kNone) {
          if (v.words() + 1 >= Vocabulary::kNone) {
            part.tooMany = true;
            return;
          }
          id = v.InsertWord(word, hash);
          part.df.push_back(0);
          last.push_back(0);
        }
        if (last[id] != mark) {
          last[id] = mark;
          ++part.df[id];
        }
        part.tokens.push_back(id);
      });
      if (part.tooMany) return;
      part.tokenStart.push_back(static_cast<int64_t>(part.tokens.size()));
    }
  }

  // Adds the words of `second` missing from `v` in the order `second` met
  // them, adds its document counts and renumbers its word indexes; false
  // beyond 2^32 - 2 words.
  static bool MergeWords(Vocabulary& v, std::vector<uint32_t>& df, Part& second) {
    std::vector<uint32_t> to(static_cast<std::size_t>(second.words.words()));
    for (std::size_t w = 0; w < to.size(); ++w) {
      const std::string_view word = second.words.Word(static_cast<int64_t>(w));
      const uint64_t hash = HashWord(word);
      uint32_t id = v.FindWord(word, hash);
      if (id == Vocabulary::kNone) {
        if (v.words() + 1 >= Vocabulary::kNone) return false;
        id = v.InsertWord(word, hash);
        df.push_back(0);
      }
      df[id] += second.df[w];
      to[w] = id;
    }
    for (uint32_t& id : second.tokens) id = to[id];
    second.words = Vocabulary();
    return true;
  }

  // Counts, over every text, the pairs whose hash falls in share t of
  // `threads` (by a hash other than the table's, which would otherwise
  // fill half of it).
  static void CountPairs(std::span<const Part> parts, int t, int threads, PairCounter& counter) {
    for (const Part& part : parts) {
      for (std::size_t i = 0; i + part.begin < part.end; ++i) {
        const auto mark = static_cast<uint32_t>(part.begin + i + 1);
        const auto begin = static_cast<std::size_t>(part.tokenStart[i]);
        const auto end = static_cast<std::size_t>(part.tokenStart[i + 1]);
        for (std::size_t k = begin + 1; k < end; ++k) {
          const uint64_t key = PairKey(part.tokens[k - 1], part.tokens[k]);
          if (threads == 1 || static_cast<int>(Fold(key, kMulB) & 1) == t) counter.Add(key, mark);
        }
      }
    }
  }

  static void BuildRows(const Vocabulary& v, const Part& part, CsrMatrix& x) {
    const std::size_t texts = part.end - part.begin;
    x.rows = static_cast<int64_t>(texts);
    x.rowStart.reserve(texts + 1);
    Row row;
    for (std::size_t i = 0; i < texts; ++i) {
      row.ids.assign(part.tokens.begin() + part.tokenStart[i],
                     part.tokens.begin() + part.tokenStart[i + 1]);
      v.BuildRow(row);
      x.col.insert(x.col.end(), row.col.begin(), row.col.end());
      x.value.insert(x.value.end(), row.value.begin(), row.value.end());
      x.rowStart.push_back(static_cast<int64_t>(x.col.size()));
    }
  }

  // The blocks' rows one after the other, in block 0's arrays (which must
  // have room for all).
  static CsrMatrix Join(std::vector<CsrMatrix>& blocks, int64_t cols) {
    CsrMatrix x = std::move(blocks[0]);
    x.cols = cols;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
      CsrMatrix& b = blocks[i];
      const auto offset = static_cast<int64_t>(x.col.size());
      for (std::size_t r = 1; r < b.rowStart.size(); ++r)
        x.rowStart.push_back(offset + b.rowStart[r]);
      x.rows += b.rows;
      x.col.insert(x.col.end(), b.col.begin(), b.col.end());
      x.value.insert(x.value.end(), b.value.begin(), b.value.end());
      b = CsrMatrix();
    }
    return x;
  }
};

std::expected<FittedFeatures, std::string> FitFeatures(textarena::Texts texts,
                                                       const FeatureOptions& options) {
  return Fitter::Fit(texts, options);
}

}  // namespace termfeatures

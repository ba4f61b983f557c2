#include "termmodel/termfeatures/vocabulary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "base/byteload/byte_load.h"
#include "base/unicode/utf8.h"
#include "base/words/stop_words.h"
#include "termmodel/termfeatures/word_hash.h"

namespace termfeatures {
namespace {

using byteload::Load8;
using byteload::LoadShort;
using byteload::SameBytes;
using hashing::HashWord;
using hashing::PairHome;
using hashing::PairKey;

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
    // log((documents + 1) / (df + 1)) is below log(2^64): a larger weight is
    // damage, and would let a text's features overflow to a score of NaN.
    if (idf[t] > 64) {
      return std::unexpected("the IDF weight of term " + std::to_string(t) +
                             " is larger than any training set gives");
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

Vocabulary Vocabulary::Builder::Build(bigpages::Vector<uint64_t> pairKeys, std::vector<double> idf,
                                      int64_t documents, int ngrams, bool normalise) && {
  Vocabulary v = std::move(v_);
  v.tokeniser_ = words::MakeWordTokeniser();
  v.pairKeys_ = std::move(pairKeys);
  v.IndexPairs();
  v.idf_ = std::move(idf);
  v.documents_ = documents;
  v.ngrams_ = ngrams;
  v.normalise_ = normalise;
  return v;
}

}  // namespace termfeatures

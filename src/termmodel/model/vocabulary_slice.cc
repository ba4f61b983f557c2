/*
 * Packs a fitted vocabulary into bytes for the partitions and reads it back, either whole or cut
 * down to the terms a partition's texts hold. EncodeVocabulary and View must agree field by field
 * on the order: words, pairs, idf, documents, ngrams, normalise. Both readers start from View,
 * which checks the sizes and leaves the arrays in the caller's bytes. SliceVocabulary then counts
 * the texts' terms, translates their word numbers into the vocabulary's, and merges the two pair
 * lists to find the shared ones.
 */
#include "termmodel/model/vocabulary_slice.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <tuple>
#include <utility>

#include "termmodel/termfeatures/partition_counts.h"
#include "termmodel/termfeatures/wire.h"

namespace termmodel {
namespace {

std::string Refused() { return "a partition step was sent a vocabulary it cannot read"; }

template <typename T>
std::span<const T> Span(const std::vector<T>& v) {
  return std::span<const T>(v);
}

// Copies the value out because an array inside the message may start at an address not aligned for
// T. The index is not checked here; callers stay below the counts that View has verified.
template <typename T>
T At(std::string_view bytes, std::size_t i) {
  T value{};
  std::memcpy(&value, bytes.data() + i * sizeof value, sizeof value);
  return value;
}

// The encoded vocabulary viewed in place: its words, and its arrays as
// bytes.
struct Encoded {
  // The views point into the encoded bytes, so those must outlive this struct.
  std::vector<std::string_view> words;
  std::string_view pairs;  // first, second (uint32_t each) per pair
  std::string_view idf;    // a double per term
  int64_t documents = 0;
  int32_t ngrams = 0;
  bool normalise = false;

  std::size_t pairCount() const { return pairs.size() / (2 * sizeof(uint32_t)); }
  uint32_t PairWord(std::size_t p, std::size_t which) const {
    return At<uint32_t>(pairs, 2 * p + which);
  }
  double Idf(std::size_t t) const { return At<double>(idf, t); }
};

std::expected<Encoded, std::string> View(std::string_view bytes) {
  wire::Reader in(bytes);
  Encoded e;
  const auto words = in.Get<uint64_t>();
  // The count is bounded by the message's length before it sizes the reservation, so a damaged
  // count cannot ask for a huge block.
  if (!in.ok() || words > bytes.size()) return std::unexpected(Refused());
  e.words.reserve(static_cast<std::size_t>(words));
  for (uint64_t w = 0; w < words && in.ok(); ++w) e.words.push_back(in.GetText());
  e.pairs = in.GetArrayBytes<uint32_t>();
  e.idf = in.GetArrayBytes<double>();
  e.documents = in.Get<int64_t>();
  e.ngrams = in.Get<int32_t>();
  e.normalise = in.Get<uint8_t>() != 0;
  // The idf array ties the sizes together: 3 words and 2 pairs need 5 doubles, 40 bytes. Idf and
  // PairWord rely on this check.
  if (!in.done() || e.pairs.size() % (2 * sizeof(uint32_t)) != 0 ||
      e.idf.size() != (e.words.size() + e.pairCount()) * sizeof(double)) {
    return std::unexpected(Refused());
  }
  return e;
}

}  // namespace

std::string EncodeVocabulary(const termfeatures::Vocabulary& v) {
  std::string out;
  wire::Put(out, static_cast<uint64_t>(v.words()));
  for (int64_t w = 0; w < v.words(); ++w) wire::PutText(out, v.Word(w));
  std::vector<uint32_t> pairs;
  pairs.reserve(static_cast<std::size_t>(v.pairs()) * 2);
  for (int64_t p = 0; p < v.pairs(); ++p) {
    const auto [a, b] = v.Pair(p);
    pairs.push_back(a);
    pairs.push_back(b);
  }
  wire::PutArray(out, Span(pairs));
  wire::PutArray(out, Span(v.idf()));
  wire::Put(out, v.documents());
  wire::Put(out, static_cast<int32_t>(v.ngrams()));
  wire::Put(out, static_cast<uint8_t>(v.normalise()));
  return out;
}

std::expected<termfeatures::Vocabulary, std::string> DecodeVocabulary(std::string_view bytes) {
  auto e = View(bytes);
  if (!e) return std::unexpected(e.error());
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  pairs.reserve(e->pairCount());
  // The pairs and idf are copied element by element into typed vectors, which FromParts takes in
  // place of raw bytes.
  for (std::size_t p = 0; p < e->pairCount(); ++p) {
    pairs.emplace_back(e->PairWord(p, 0), e->PairWord(p, 1));
  }
  std::vector<double> idf(e->words.size() + pairs.size());
  for (std::size_t t = 0; t < idf.size(); ++t) idf[t] = e->Idf(t);
  return termfeatures::Vocabulary::FromParts(e->words, pairs, std::move(idf), e->documents,
                                             e->ngrams, e->normalise);
}

std::expected<VocabularySlice, std::string> SliceVocabulary(std::string_view bytes,
                                                            textarena::Texts texts) {
  auto e = View(bytes);
  if (!e) return std::unexpected(e.error());
  if (e->ngrams != 1 && e->ngrams != 2) return std::unexpected(Refused());
  VocabularySlice slice;
  slice.terms = static_cast<int64_t>(e->words.size() + e->pairCount());
  constexpr uint32_t kNone = termfeatures::Vocabulary::kNone;
  std::vector<uint32_t> wordsHeld;  // the vocabulary's words the texts hold, ascending
  // Turns a vocabulary word number into its position among the held words: with 2, 5 and 9 held, 5
  // becomes 1. The result means something only for a held word, once wordsHeld is complete.
  const auto localWord = [&](uint32_t global) {
    return static_cast<uint32_t>(std::lower_bound(wordsHeld.begin(), wordsHeld.end(), global) -
                                 wordsHeld.begin());
  };
  // The texts' pairs as the vocabulary's keys, ascending, with the texts
  // holding each.
  std::vector<std::pair<uint64_t, uint32_t>> keys;
  {
    // The texts' own words (numbered as met) and pairs of them, with the
    // texts holding each: a row holds an entry per term of its text.
    auto counts = termfeatures::CountPartition(texts, e->ngrams);
    if (!counts) return std::unexpected(counts.error());
    const auto met = static_cast<std::size_t>(counts->words.words());
    std::vector<uint32_t> globalOfMet(met, kNone);
    // Walking the vocabulary in its own order, not the texts', is what leaves wordsHeld ascending
    // without a sort.
    for (std::size_t w = 0; w < e->words.size(); ++w) {
      const std::string_view word = e->words[w];
      const uint32_t m = counts->words.Find(word, termfeatures::Vocabulary::WordHash(word));
      if (m == kNone) continue;
      globalOfMet[m] = static_cast<uint32_t>(w);
      wordsHeld.push_back(static_cast<uint32_t>(w));
      // The word's document count is added, so a word in 3 of the texts adds 3.
      slice.entries += counts->wordDf[m];
    }
    keys.reserve(counts->pairs.size());
    for (const auto& [key, df] : counts->pairs) {
      // A pair key holds the first word's number in its high 32 bits and the second's in its low
      // 32.
      const uint32_t a = globalOfMet[key >> 32];
      const uint32_t b = globalOfMet[key & 0xFFFFFFFFu];
      // A pair with a word outside the vocabulary cannot be one of its pairs, so it is dropped
      // here.
      if (a != kNone && b != kNone) keys.emplace_back(uint64_t{a} << 32 | b, df);
    }
  }
  // Renumbering the words upsets the key order: met words 0 and 1 may be vocabulary words 7 and 3.
  // The merge below needs ascending keys.
  std::sort(keys.begin(), keys.end());
  // The vocabulary's pairs among them, in its order.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::vector<uint32_t> pairsHeld;
  std::size_t k = 0;
  // A single forward pass over both lists, which relies on the vocabulary's pairs ascending by
  // first word, then second. It stops early once the texts' keys run out.
  for (std::size_t p = 0; p < e->pairCount() && k < keys.size(); ++p) {
    const uint64_t key = uint64_t{e->PairWord(p, 0)} << 32 | e->PairWord(p, 1);
    while (k < keys.size() && keys[k].first < key) ++k;
    if (k == keys.size() || keys[k].first != key) continue;
    // Both words of a matched pair are in wordsHeld, since its key was built from words found
    // there, so localWord is valid for them.
    pairs.emplace_back(localWord(e->PairWord(p, 0)), localWord(e->PairWord(p, 1)));
    pairsHeld.push_back(static_cast<uint32_t>(p));
    slice.entries += keys[k].second;
  }
  keys = {};
  std::vector<std::string_view> words;
  std::vector<double> idf;
  words.reserve(wordsHeld.size());
  slice.global.reserve(wordsHeld.size() + pairsHeld.size());
  for (const uint32_t w : wordsHeld) {
    words.push_back(e->words[w]);
    slice.global.push_back(w);
    idf.push_back(e->Idf(w));
  }
  // Pairs are numbered after all the words: with 10 words, pair 3 is term 13. Appending them after
  // the held words keeps the map ascending.
  const auto allWords = static_cast<uint32_t>(e->words.size());
  for (const uint32_t p : pairsHeld) {
    slice.global.push_back(allWords + p);
    idf.push_back(e->Idf(allWords + p));
  }
  // The idf values and document count are the whole corpus's, not the partition's, so the weights
  // match those of the whole vocabulary.
  auto local = termfeatures::Vocabulary::FromParts(words, pairs, std::move(idf), e->documents,
                                                   e->ngrams, e->normalise);
  if (!local) return std::unexpected(local.error());
  slice.local = std::move(*local);
  return slice;
}

}  // namespace termmodel

/*
 * Builds a vocabulary from counts made part by part. CountPartition counts one part's texts,
 * MergeCounts folds a later part into an earlier one, and VocabularyOfCounts applies the pair cut
 * and computes the terms once everything is merged. EncodeCounts and DecodeCounts carry the counts
 * between these steps as bytes. Word indexes are local to one PartitionCounts, so pair keys mean
 * nothing without the word table beside them, and merging has to renumber them.
 */
#include "termmodel/termfeatures/partition_counts.h"

#include <algorithm>

#include "base/words/stop_words.h"
#include "termmodel/termfeatures/pair_counter.h"
#include "termmodel/termfeatures/wire.h"
#include "termmodel/termfeatures/word_hash.h"

namespace termfeatures {
namespace {

using hashing::HashWord;
using hashing::PairKey;

const std::string kTooManyWords = "too many distinct words";

}  // namespace

std::expected<PartitionCounts, std::string> CountPartition(textarena::Texts texts, int ngrams) {
  if (ngrams != 1 && ngrams != 2) {
    return std::unexpected("ngrams must be 1 or 2, not " + std::to_string(ngrams));
  }
  if (texts.size() >= Vocabulary::kNone) {
    return std::unexpected(std::string("too many texts (at most 4294967294)"));
  }
  const lsi::WordTokeniser tokeniser = words::MakeWordTokeniser();
  PartitionCounts counts;
  counts.documents = static_cast<int64_t>(texts.size());
  Vocabulary::Builder& words = counts.words;
  // Per word, the mark (text number from 1) of the last text that counted it; 0 means none yet,
  // which is why marks don't start at 0.
  std::vector<uint32_t> last;
  PairCounter pairs;
  bool tooMany = false;
  for (std::size_t d = 0; d < texts.size() && !tooMany; ++d) {
    const auto mark = static_cast<uint32_t>(d + 1);
    // Reset for each text, so no pair spans two texts.
    uint32_t previous = Vocabulary::kNone;
    tokeniser.EachWord(texts[d], [&](std::string_view word) {
      // Returning leaves only this word's callback, so the rest of the text is passed over here;
      // the outer loop then stops.
      if (tooMany) return;
      const uint64_t hash = HashWord(word);
      uint32_t id = words.Find(word, hash);
      if (id == Vocabulary::kNone) {
        // Keeps every index below kNone, which Find returns for a missing word.
        if (words.words() + 1 >= Vocabulary::kNone) {
          tooMany = true;
          return;
        }
        id = words.Insert(word, hash);
        counts.wordDf.push_back(0);
        last.push_back(0);
      }
      if (last[id] != mark) {
        last[id] = mark;
        ++counts.wordDf[id];
      }
      ++counts.tokens;
      if (ngrams == 2 && previous != Vocabulary::kNone) pairs.Add(PairKey(previous, id), mark);
      previous = id;
    });
  }
  if (tooMany) return std::unexpected(kTooManyWords);
  // Every pair is kept, even one found in a single text: other parts may lift it to the minimum,
  // so the cut has to wait for the merged counts.
  pairs.Kept(1, counts.pairs);
  // Kept appends in table order, while MergeCounts walks the pairs by ascending key.
  std::sort(counts.pairs.begin(), counts.pairs.end());
  return counts;
}

std::expected<PartitionCounts, std::string> MergeCounts(PartitionCounts first,
                                                        const PartitionCounts& second) {
  if (first.documents + second.documents >= Vocabulary::kNone) {
    return std::unexpected(std::string("too many texts (at most 4294967294)"));
  }
  // to[w] is the index in `first` of the second part's word w. If `first` holds red, green and
  // `second` holds green, blue, then to = {1, 2}: green is found and blue is appended.
  std::vector<uint32_t> to(static_cast<std::size_t>(second.words.words()));
  for (std::size_t w = 0; w < to.size(); ++w) {
    const std::string_view word = second.words.Word(static_cast<int64_t>(w));
    const uint64_t hash = HashWord(word);
    uint32_t id = first.words.Find(word, hash);
    if (id == Vocabulary::kNone) {
      if (first.words.words() + 1 >= Vocabulary::kNone) return std::unexpected(kTooManyWords);
      id = first.words.Insert(word, hash);
      first.wordDf.push_back(0);
    }
    // The parts count different texts, so their document counts simply add up.
    first.wordDf[id] += second.wordDf[w];
    to[w] = id;
  }
  if (!second.pairs.empty()) {
    std::vector<std::pair<uint64_t, uint32_t>> moved;
    moved.reserve(second.pairs.size());
    for (const auto& [key, df] : second.pairs) {
      moved.emplace_back(PairKey(to[key >> 32], to[key & 0xFFFFFFFFu]), df);
    }
    // Renumbering can break the key order: with to = {5, 2}, the ordered pairs (0,1), (1,0) become
    // (5,2), (2,5). Distinct words get distinct indexes, so the moved keys stay distinct.
    std::sort(moved.begin(), moved.end());
    std::vector<std::pair<uint64_t, uint32_t>> merged;
    merged.reserve(first.pairs.size() + moved.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.pairs.size() || j < moved.size()) {
      // Merges two ascending lists; a key in both comes out once, with its counts added.
      if (j == moved.size() || (i < first.pairs.size() && first.pairs[i].first < moved[j].first)) {
        merged.push_back(first.pairs[i++]);
      } else if (i == first.pairs.size() || moved[j].first < first.pairs[i].first) {
        merged.push_back(moved[j++]);
      } else {
        merged.emplace_back(first.pairs[i].first, first.pairs[i].second + moved[j].second);
        ++i;
        ++j;
      }
    }
    first.pairs = std::move(merged);
  }
  first.documents += second.documents;
  first.tokens += second.tokens;
  return first;
}

std::expected<CountedVocabulary, std::string> VocabularyOfCounts(PartitionCounts all,
                                                                 const FeatureOptions& options) {
  if (all.documents == 0) return std::unexpected(std::string("there is no text to learn from"));
  if (options.ngrams != 1 && options.ngrams != 2) {
    return std::unexpected("ngrams must be 1 or 2, not " + std::to_string(options.ngrams));
  }
  if (options.pairMinDf < 1) {
    return std::unexpected("the pairs' minimum document frequency must be at least 1, not " +
                           std::to_string(options.pairMinDf));
  }
  if (all.tokens == 0) return std::unexpected(std::string("no text has a word to count"));
  CountedVocabulary out;
  std::vector<std::pair<uint64_t, uint32_t>> kept;
  if (options.ngrams == 2) {
    // Taken before the cut below, so it also counts the pairs that are dropped.
    out.distinctPairs = static_cast<int64_t>(all.pairs.size());
    // Filtering in order leaves `kept` key ascending, as VocabularyFromCounts requires.
    for (const auto& pair : all.pairs) {
      if (pair.second >= options.pairMinDf) kept.push_back(pair);
    }
  }
  // Releases the full pair list before the vocabulary is built from `kept`.
  all.pairs = {};
  auto vocabulary = VocabularyFromCounts(std::move(all.words), all.wordDf, kept, all.documents,
                                         options.ngrams, options.normalise);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  out.vocabulary = std::move(*vocabulary);
  return out;
}

std::string EncodeCounts(const PartitionCounts& counts) {
  std::string out;
  wire::Put(out, counts.documents);
  wire::Put(out, counts.tokens);
  wire::Put(out, static_cast<uint64_t>(counts.words.words()));
  // Words are written in index order, so a word's position is its index and the pair keys stay
  // valid after decoding.
  for (int64_t w = 0; w < counts.words.words(); ++w) wire::PutText(out, counts.words.Word(w));
  wire::PutArray(out, std::span<const uint32_t>(counts.wordDf));
  std::vector<uint64_t> keys;
  std::vector<uint32_t> df;
  keys.reserve(counts.pairs.size());
  df.reserve(counts.pairs.size());
  for (const auto& [key, n] : counts.pairs) {
    keys.push_back(key);
    df.push_back(n);
  }
  wire::PutArray(out, std::span<const uint64_t>(keys));
  wire::PutArray(out, std::span<const uint32_t>(df));
  return out;
}

std::expected<PartitionCounts, std::string> DecodeCounts(std::string_view bytes) {
  const auto refused = [] { return std::unexpected(std::string("not the counts of a partition")); };
  wire::Reader in(bytes);
  PartitionCounts counts;
  counts.documents = in.Get<int64_t>();
  counts.tokens = in.Get<int64_t>();
  const auto words = in.Get<uint64_t>();
  // Checked before Reserve, so that a damaged word count larger than the input itself doesn't set
  // the size of the table.
  if (!in.ok() || words >= Vocabulary::kNone || words > bytes.size()) return refused();
  counts.words.Reserve(static_cast<std::size_t>(words));
  for (uint64_t w = 0; w < words; ++w) {
    const std::string_view word = in.GetText();
    if (!in.ok()) return refused();
    const uint64_t hash = HashWord(word);
    // A repeated word is refused; with distinct words, the w-th one read gets index w, which
    // wordDf and the pair keys refer to.
    if (counts.words.Find(word, hash) != Vocabulary::kNone) return refused();
    counts.words.Insert(word, hash);
  }
  counts.wordDf = in.GetArray<uint32_t>();
  const auto keys = in.GetArray<uint64_t>();
  const auto df = in.GetArray<uint32_t>();
  if (!in.done() || counts.wordDf.size() != words || keys.size() != df.size()) return refused();
  counts.pairs.reserve(keys.size());
  for (std::size_t p = 0; p < keys.size(); ++p) {
    // Both halves of a key must name a decoded word, since MergeCounts uses them as indexes into
    // its renumbering table.
    if ((keys[p] >> 32) >= words || (keys[p] & 0xFFFFFFFFu) >= words) return refused();
    counts.pairs.emplace_back(keys[p], df[p]);
  }
  return counts;
}

}  // namespace termfeatures

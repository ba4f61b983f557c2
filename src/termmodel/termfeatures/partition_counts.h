// termfeatures/partition_counts: the vocabulary of a corpus from counts made
// on its parts, for a fit whose texts lie on many machines. Each part counts
// its words (numbered by first occurrence in it) and its pairs (by its own
// word indexes) with the number of its texts holding each; the counts of
// consecutive parts merge, the later part's new words numbered after the
// earlier's in the order it met them, so that merging all the parts in
// corpus order (in any grouping: the merge is associative) numbers every
// word by its first occurrence in the whole corpus, as FitFeatures numbers
// it. The vocabulary made from the merged counts is then FitFeatures' to the
// bit, and so is every text's row (Vocabulary::Transform).
//
// Counts travel between machines as one string of bytes (EncodeCounts).
#ifndef TRC_TERMFEATURES_PARTITION_COUNTS_H_
#define TRC_TERMFEATURES_PARTITION_COUNTS_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/textarena/text_arena.h"
#include "termmodel/termfeatures/fit_features.h"
#include "termmodel/termfeatures/vocabulary.h"

namespace termfeatures {

struct PartitionCounts {
  Vocabulary::Builder words;     // by first occurrence in the texts counted
  std::vector<uint32_t> wordDf;  // per word: the texts holding it
  // Per pair (first << 32 | second over `words`), key ascending: the texts
  // holding it. Empty with ngrams 1.
  std::vector<std::pair<uint64_t, uint32_t>> pairs;
  int64_t documents = 0;
  int64_t tokens = 0;  // counted words
};

// The counts of `texts`; pairs with ngrams 2. Fails on ngrams other than 1 or
// 2 and beyond 2^32 - 2 words or texts.
std::expected<PartitionCounts, std::string> CountPartition(textarena::Texts texts, int ngrams);

// The counts of the texts of `first` followed by those of `second`.
std::expected<PartitionCounts, std::string> MergeCounts(PartitionCounts first,
                                                        const PartitionCounts& second);

struct CountedVocabulary {
  Vocabulary vocabulary;
  int64_t distinctPairs = 0;  // before the pairMinDf cut
};

// The vocabulary FitFeatures learns from the texts `all` counted (options'
// threads aside), with the same refusals: no text, bad options, no counted
// word, too many terms.
std::expected<CountedVocabulary, std::string> VocabularyOfCounts(PartitionCounts all,
                                                                 const FeatureOptions& options);

std::string EncodeCounts(const PartitionCounts& counts);
// Fails on bytes EncodeCounts did not write.
std::expected<PartitionCounts, std::string> DecodeCounts(std::string_view bytes);

}  // namespace termfeatures

#endif  // TRC_TERMFEATURES_PARTITION_COUNTS_H_

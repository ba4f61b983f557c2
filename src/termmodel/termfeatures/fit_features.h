// termfeatures/fit_features: learning a Vocabulary and the documents x
// terms matrix of a corpus on one machine, on up to two threads, to the same
// bits on one. Its vocabulary: words in order of first occurrence, then the
// pairs found in at least pairMinDf texts, ordered by their two word indexes.
//
// Memory beyond the vocabulary's and the matrix's: the texts' word indexes
// (4 bytes a counted word) while it builds the matrix.
#ifndef TRC_TERMFEATURES_FIT_FEATURES_H_
#define TRC_TERMFEATURES_FIT_FEATURES_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "base/textarena/text_arena.h"
#include "termmodel/termfeatures/vocabulary.h"

namespace termfeatures {

struct FeatureOptions {
  int ngrams = 2;  // 1: words only; 2: words and pairs
  bool normalise = true;
  int64_t pairMinDf = kDefaultPairMinDf;  // at least 1
  int threads = 2;                        // 1 or 2 (more count as 2): the result is the same
};

struct FittedFeatures {
  Vocabulary vocabulary;
  CsrMatrix matrix;  // texts x vocabulary.size()
  // Pairs seen before the pairMinDf cut (0 with ngrams 1).
  int64_t distinctPairs = 0;
};

// The vocabulary of `words` (numbered by first occurrence), wordDf[w] being
// the number of texts holding word w, and of `pairs` (key ascending, each
// with the number of texts holding it), over `documents` texts: the IDF of
// each term from its count. Fails beyond 2^32 - 2 terms.
std::expected<Vocabulary, std::string> VocabularyFromCounts(
    Vocabulary::Builder words, std::span<const uint32_t> wordDf,
    std::span<const std::pair<uint64_t, uint32_t>> pairs, int64_t documents, int ngrams,
    bool normalise);

// Learns the vocabulary and IDF of `texts` and returns their rows. Fails on
// no text, on bad options, on a corpus with no counted word at all, and
// beyond 2^32 - 2 terms.
std::expected<FittedFeatures, std::string> FitFeatures(textarena::Texts texts,
                                                       const FeatureOptions& options);

}  // namespace termfeatures

#endif  // TRC_TERMFEATURES_FIT_FEATURES_H_

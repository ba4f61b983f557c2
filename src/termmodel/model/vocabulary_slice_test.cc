#include "termmodel/model/vocabulary_slice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "base/trainingfile/labelled_texts.h"
#include "termmodel/termfeatures/fit_features.h"

namespace termmodel {
namespace {

// A part of the corpus gets from its slice the rows the whole vocabulary
// gives it, each entry at the whole's column through the slice's map; the
// slice holds only the part's terms.
TEST(VocabularySlice, GivesThePartsRowsOfTheWholeVocabulary) {
  auto docs = trainingfile::ReadSniffedLabelledTexts(
      std::string(TRC_SOURCE_DIR) + "/examples/data/pair_output_1.csv", {});
  ASSERT_TRUE(docs) << docs.error();
  for (const int ngrams : {1, 2}) {
    SCOPED_TRACE(ngrams);
    auto fitted = termfeatures::FitFeatures(
        docs->texts, {.ngrams = ngrams, .normalise = ngrams == 2, .pairMinDf = 1});
    ASSERT_TRUE(fitted) << fitted.error();
    const termfeatures::Vocabulary& whole = fitted->vocabulary;
    const std::string bytes = EncodeVocabulary(whole);
    std::vector<std::string> part;
    for (std::size_t d = 50; d < 120; ++d) part.emplace_back(docs->texts[d]);
    part.emplace_back("");
    part.emplace_back("zzzunknownword qqqneverseen");
    auto slice = SliceVocabulary(bytes, part);
    ASSERT_TRUE(slice) << slice.error();
    ASSERT_EQ(static_cast<int64_t>(slice->global.size()), slice->local.size());
    EXPECT_TRUE(std::is_sorted(slice->global.begin(), slice->global.end()));
    EXPECT_LT(slice->local.size(), whole.size());
    EXPECT_EQ(slice->terms, whole.size());
    termfeatures::Row want;
    termfeatures::Row got;
    int64_t entries = 0;
    std::vector<bool> used(slice->global.size(), false);
    for (const std::string& text : part) {
      whole.Transform(text, want);
      slice->local.Transform(text, got);
      ASSERT_EQ(got.col.size(), want.col.size()) << text;
      for (std::size_t e = 0; e < want.col.size(); ++e) {
        ASSERT_EQ(slice->global[got.col[e]], want.col[e]) << text;
        ASSERT_EQ(std::bit_cast<uint64_t>(got.value[e]), std::bit_cast<uint64_t>(want.value[e]));
        used[got.col[e]] = true;
      }
      entries += static_cast<int64_t>(want.col.size());
    }
    EXPECT_GE(slice->entries, entries);
    // Every term of the slice is one the part's texts hold.
    EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](bool u) { return u; }));
  }
  EXPECT_FALSE(SliceVocabulary("not a vocabulary", std::vector<std::string>{"text"}));
}

}  // namespace
}  // namespace termmodel

#include "termmodel/model/fit_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "termmodel/model/model_file.h"
#include "termmodel/model/term_model.h"

namespace termmodel {
namespace {

using sysmemory::Available;
using sysmemory::Source;

TEST(FitMemory, RefusesOnlyWhatTheTightestBoundCannotHold) {
  const Available none;
  const Available some{{{Source::kMemAvailable, 8'000'000'000}, {Source::kCgroup, 3'000'000'000}}};
  const struct {
    uint64_t needed;
    const Available& available;
    bool refused;
  } cases[] = {
      {1'000'000'000'000, none, false},  // nothing known: no refusal
      {2'999'999'999, some, false},
      {3'000'000'000, some, false},
      {3'000'000'001, some, true},  // the cgroup binds, not MemAvailable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needed);
    const auto checked = CheckMemory(c.needed, "the fit needs about", c.available);
    EXPECT_EQ(!checked, c.refused);
  }
  const auto refused = CheckReadingMemory("big.csv", 1'200'000'000, some);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, errors::Kind::kResources);
  EXPECT_EQ(refused.error().message,
            "reading big.csv (1.2 GB) and making its features needs at least 3.6 GB of memory, "
            "and 3.0 GB is available (the cgroup's memory.max): fit it on a Dask cluster "
            "(python3 -m result_classifier.dask, docs/cluster.md) or on fewer documents");
}

TEST(FitMemory, FormatsBytesForAReader) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},
               {999, "999 bytes"},
               {1000, "1.0 kB"},
               {9'949, "9.9 kB"},
               {10'400, "10 kB"},
               {630'085'260, "630 MB"},
               {4'200'000'000, "4.2 GB"},
               {17'179'869'184, "17 GB"}};
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

// A row's entries are its distinct words and adjacent pairs (but for a term
// in every text, whose IDF is 0), so a sample of every text counts the
// matrix's entries exactly; a sample of some scales them by the texts' bytes.
TEST(FitMemory, TheSampleCountsTheFeaturesEntries) {
  std::vector<std::string> texts;
  for (int d = 0; d < 5000; ++d) {
    std::string text;
    for (int w = 0; w < 3 + d % 7; ++w) {
      text.push_back('w');
      text.push_back(static_cast<char>('a' + (d * 7 + w * 3) % 26));
      text.push_back(' ');
    }
    texts.push_back(text + "and the");  // stop words, neither words nor pairs
  }
  for (const int ngrams : {1, 2}) {
    SCOPED_TRACE(ngrams);
    const std::vector<std::string> few(texts.begin(), texts.begin() + 50);
    auto features = termfeatures::FitFeatures(few, {.ngrams = ngrams, .pairMinDf = 1});
    ASSERT_TRUE(features) << features.error();
    EXPECT_EQ(SampleEntries(few, ngrams), features->matrix.nonZeros());
    auto all = termfeatures::FitFeatures(texts, {.ngrams = ngrams, .pairMinDf = 1});
    ASSERT_TRUE(all) << all.error();
    EXPECT_NEAR(static_cast<double>(SampleEntries(texts, ngrams)),
                static_cast<double>(all->matrix.nonZeros()), 0.05 * all->matrix.nonZeros());
  }
}

// The fit asks for the memory there is before its features are made and
// again before its solve: too little refuses it, naming its documents and
// stored entries; enough changes nothing in the model.
TEST(FitMemory, TheFitIsRefusedBeforeItsLargeAllocationsWhenMemoryIsShort) {
  const std::vector<std::string> texts = {"red apples and green pears", "green pears only",
                                          "red wine", "apples again and again", "pears and wine"};
  const std::vector<double> labels = {1, 0, 1, 1, 0};
  FitOptions options;
  options.folds = 2;
  auto plain = FitTermModel(textarena::Arena::Of(texts), labels, options);
  ASSERT_TRUE(plain) << plain.error();
  const std::string entries = std::to_string(plain->report.nonZeros);
  const std::string shortage =
      "is available (the address-space limit, ulimit -v): fit it on a Dask";

  // (the available figure on the first call, and on the later ones)
  for (const auto& [first, later, refusal] :
       {std::tuple<uint64_t, uint64_t, std::string>{
            100, 100, "the features of 5 documents (about " + entries + " stored entries)"},
        {1'000'000, 1000, "the fit of 5 documents (" + entries + " stored entries)"}}) {
    int asked = 0;
    options.availableMemory = [&asked, first = first, later = later] {
      return Available{{{Source::kAddressSpace, asked++ == 0 ? first : later}}};
    };
    auto refused = FitTermModel(textarena::Arena::Of(texts), labels, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, errors::Kind::kResources);
    EXPECT_TRUE(refused.error().message.starts_with(refusal)) << refused.error();
    EXPECT_NE(refused.error().message.find(shortage), std::string::npos) << refused.error();
  }

  options.availableMemory = [] { return Available{{{Source::kMemAvailable, 1'000'000'000}}}; };
  auto fitted = FitTermModel(textarena::Arena::Of(texts), labels, options);
  ASSERT_TRUE(fitted) << fitted.error();
  const modelfile::Provenance provenance{5, {}, "t.csv", ""};
  EXPECT_EQ(EncodeTermsModelFile(fitted->model, provenance),
            EncodeTermsModelFile(plain->model, provenance));
}

}  // namespace
}  // namespace termmodel

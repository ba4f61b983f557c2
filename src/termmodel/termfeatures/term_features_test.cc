#include "termmodel/termfeatures/term_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/words/stop_words.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/lsi/tfidf_weighting.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace termfeatures {
namespace {

std::vector<std::string> SomeTexts() {
  std::vector<std::string> texts;
  for (int d = 0; d < 120; ++d) {
    std::string text = d % 7 == 0 ? "The Library of Ünïcode words, " : "A tool for ";
    for (int w = 0; w < 12 + d % 9; ++w) {
      const int index = (d * 31 + w * w * 17) % (40 + d);
      std::string word;
      for (int v = index + 1; v > 0; v /= 9) word += static_cast<char>('b' + v % 9);
      text += word + (w % 4 == 0 ? " and the " : " ");
    }
    texts.push_back(text);
  }
  texts.push_back("");
  texts.push_back("the and of");  // only stop words: a zero row
  return texts;
}

// With words only and no normalisation the matrix is the trainer's TF-IDF
// matrix, transposed: same word order, same weights to the bit.
TEST(TermFeatures, WordsAloneAreTheTrainersTfidfMatrix) {
  const std::vector<std::string> texts = SomeTexts();
  auto fitted = FitFeatures(texts, {.ngrams = 1, .normalise = false});
  ASSERT_TRUE(fitted) << fitted.error();
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  lsi::TfidfWeighting weighting;
  const matrix::SparseMatrix x = weighting.FitTransform(counter.FitTransform(texts));

  const Vocabulary& v = fitted->vocabulary;
  const CsrMatrix& m = fitted->matrix;
  ASSERT_EQ(v.words(), counter.VocabularySize());
  EXPECT_EQ(v.pairs(), 0);
  for (int64_t t = 0; t < v.words(); ++t) {
    EXPECT_EQ(v.Word(t), counter.Term(t));
    EXPECT_EQ(v.idf()[static_cast<std::size_t>(t)], weighting.IdfWeights().values()[t]);
  }
  ASSERT_EQ(m.rows, x.cols());
  ASSERT_EQ(m.nonZeros(), x.nonZeros());
  for (int64_t d = 0; d < m.rows; ++d) {
    for (int64_t e = m.rowStart[d]; e < m.rowStart[d + 1]; ++e) {
      EXPECT_EQ(m.value[e], x.At(m.col[e], d)) << d << " " << m.col[e];
    }
  }
}

// Two threads split the texts, number words by first occurrence in each part,
// merge, and count pairs by hash halves: the result must be one thread's.
TEST(TermFeatures, TwoThreadsFitWhatOneFits) {
  std::vector<std::vector<std::string>> corpora = {
      SomeTexts(), {"red car"}, {"red car", "blue car red"}};
  // Words the first part lacks, met in the second in another order.
  corpora.push_back(SomeTexts());
  corpora.back().insert(corpora.back().begin() + 70, {"zeta alpha zeta", "alpha zeta omega"});
  for (const std::vector<std::string>& texts : corpora) {
    for (const int ngrams : {1, 2}) {
      auto one = FitFeatures(texts, {.ngrams = ngrams, .threads = 1});
      auto two = FitFeatures(texts, {.ngrams = ngrams, .threads = 2});
      ASSERT_TRUE(one && two);
      const Vocabulary& a = one->vocabulary;
      const Vocabulary& b = two->vocabulary;
      ASSERT_EQ(a.size(), b.size());
      for (int64_t t = 0; t < a.size(); ++t) EXPECT_EQ(a.Term(t), b.Term(t)) << t;
      EXPECT_EQ(a.idf(), b.idf());
      EXPECT_EQ(one->distinctPairs, two->distinctPairs);
      EXPECT_EQ(one->matrix.rowStart, two->matrix.rowStart);
      EXPECT_EQ(one->matrix.col, two->matrix.col);
      EXPECT_EQ(one->matrix.value, two->matrix.value);
    }
  }
}

// Pairs: adjacent counted words once stop words are gone, kept from
// pairMinDf texts on, weighted by their own IDF; rows of unit length.
TEST(TermFeatures, PairsAndNormalisation) {
  const std::vector<std::string> texts = {"red the car, red car", "red car blue", "blue sky",
                                          "the of", "sky blue"};
  auto fitted = FitFeatures(texts, {.ngrams = 2, .normalise = true, .pairMinDf = 2});
  ASSERT_TRUE(fitted) << fitted.error();
  const Vocabulary& v = fitted->vocabulary;
  // Pairs seen: red car (2 texts), car red (1), car blue (1), blue sky (1), sky blue (1).
  EXPECT_EQ(fitted->distinctPairs, 5);
  ASSERT_EQ(v.pairs(), 1);
  EXPECT_EQ(v.Term(v.words()), "red car");
  EXPECT_EQ(v.idf()[static_cast<std::size_t>(v.words())], std::log(6.0 / 3.0));

  const CsrMatrix& m = fitted->matrix;
  // Text 0: red 2, car 2, "red car" 2 (the stop word between joins them).
  std::map<std::string, double> row0;
  for (int64_t e = m.rowStart[0]; e < m.rowStart[1]; ++e) row0[v.Term(m.col[e])] = m.value[e];
  ASSERT_EQ(row0.size(), 3u);
  const double idfRedCar = std::log(6.0 / 3.0);  // each of red, car, "red car" in 2 texts
  const double norm = std::sqrt(3 * (2 * idfRedCar) * (2 * idfRedCar));
  EXPECT_DOUBLE_EQ(row0["red car"], 2 * idfRedCar / norm);
  for (int64_t d = 0; d < m.rows; ++d) {
    double squares = 0;
    for (int64_t e = m.rowStart[d]; e < m.rowStart[d + 1]; ++e) squares += m.value[e] * m.value[e];
    EXPECT_NEAR(squares, d == 3 ? 0.0 : 1.0, 1e-15) << d;
  }
}

// Every training text transforms to its fitted row, bit for bit, for every
// option; an unknown word is ignored and breaks the pair around it.
TEST(TermFeatures, TransformGivesTheFittedRow) {
  const std::vector<std::string> texts = SomeTexts();
  for (const FeatureOptions& options :
       {FeatureOptions{.ngrams = 1, .normalise = false}, FeatureOptions{.ngrams = 1},
        FeatureOptions{.ngrams = 2, .pairMinDf = 1}, FeatureOptions{.ngrams = 2}}) {
    SCOPED_TRACE(options.ngrams * 10 + options.normalise);
    auto fitted = FitFeatures(texts, options);
    ASSERT_TRUE(fitted) << fitted.error();
    const CsrMatrix& m = fitted->matrix;
    Row row;
    for (std::size_t d = 0; d < texts.size(); ++d) {
      fitted->vocabulary.Transform(texts[d], row);
      const auto begin = m.rowStart[d];
      ASSERT_EQ(row.col.size(), static_cast<std::size_t>(m.rowStart[d + 1] - begin)) << d;
      for (std::size_t e = 0; e < row.col.size(); ++e) {
        EXPECT_EQ(row.col[e], m.col[begin + e]);
        EXPECT_EQ(std::bit_cast<uint64_t>(row.value[e]),
                  std::bit_cast<uint64_t>(m.value[begin + e]));
      }
    }
  }
  auto fitted = FitFeatures(std::vector<std::string>{"red car", "red car"},
                            {.ngrams = 2, .normalise = false});
  ASSERT_TRUE(fitted);
  Row row;
  fitted->vocabulary.Transform("red zebra car", row);
  EXPECT_TRUE(row.col.empty());  // every term is in both texts: IDF 0
  auto three = FitFeatures(std::vector<std::string>{"red car", "red car", "blue"},
                           {.ngrams = 2, .normalise = false});
  ASSERT_TRUE(three);
  three->vocabulary.Transform("red zebra car red car", row);
  ASSERT_EQ(row.col.size(), 3u);  // red 2, car 2, "red car" once
  EXPECT_EQ(row.value[2], std::log(4.0 / 3.0));
}

// Long texts over a vocabulary of more than 2^16 terms, each row checked
// against counts made here: every term once, in ascending order, weighed by
// its count (the sort that orders a row's terms works on their bytes).
TEST(TermFeatures, LongTextsCountEveryTerm) {
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> tokens;
  uint64_t state = 12345;
  for (int d = 0; d < 300; ++d) {
    std::string text;
    tokens.emplace_back();
    for (int w = 0; w < 20 + d % 400; ++w) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // Words of the form zq..., never a stop word; a few are common.
      uint64_t n = (state >> 33) % (w % 5 == 0 ? 50 : 200000);
      std::string word = "zq";
      for (; n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
      text += (w % 3 == 0 ? "Zq" + word.substr(2) : word) + " ";
      tokens.back().push_back(word);
    }
    texts.push_back(text);
  }
  auto fitted = FitFeatures(texts, {.ngrams = 2, .normalise = false, .pairMinDf = 1});
  ASSERT_TRUE(fitted) << fitted.error();
  const Vocabulary& v = fitted->vocabulary;
  ASSERT_GT(v.size(), 1 << 16);
  Row row;
  for (std::size_t d = 0; d < texts.size(); ++d) {
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < tokens[d].size(); ++i) {
      ++counts[tokens[d][i]];
      if (i > 0) ++counts[tokens[d][i - 1] + " " + tokens[d][i]];
    }
    v.Transform(texts[d], row);
    std::map<std::string, int> seen;
    for (std::size_t e = 0; e < row.col.size(); ++e) {
      if (e > 0) {
        ASSERT_LT(row.col[e - 1], row.col[e]) << d;
      }
      const std::string term = v.Term(row.col[e]);
      ASSERT_EQ(counts.count(term), 1u) << term;
      EXPECT_EQ(row.value[e], counts[term] * v.idf()[row.col[e]]) << term;
      seen[term] = counts[term];
    }
    // Only terms of every text (IDF 0) may be missing.
    for (const auto& [term, count] : counts) {
      if (seen.count(term) == 0) {
        const int64_t w = v.IndexOfWord(term);
        ASSERT_GE(w, 0) << term;
        EXPECT_EQ(v.idf()[static_cast<std::size_t>(w)], 0.0) << term;
      }
    }
  }
}

// Words of every length from 1 to 40 bytes, alike but for their middle
// byte (beyond their first and last eight from 17 bytes on): each finds
// itself, and a variant with a middle byte no word has finds nothing.
TEST(TermFeatures, WordsOfEveryLengthAreTheirWholeBytes) {
  std::vector<std::string> words;
  std::vector<std::string> unknown;
  for (std::size_t size = 1; size <= 40; ++size) {
    const std::size_t middle = size / 2;
    for (const char c : {'a', 'b', 'c'}) {
      std::string word(size, 'x');
      word[middle] = c;
      words.push_back(word);
    }
    std::string absent(size, 'x');
    absent[middle] = 'z';
    unknown.push_back(absent);
  }
  const std::vector<std::string_view> views(words.begin(), words.end());
  auto v = Vocabulary::FromParts(views, {}, std::vector<double>(words.size(), 1.0), 1, 1, true);
  ASSERT_TRUE(v) << v.error();
  for (std::size_t w = 0; w < words.size(); ++w) {
    EXPECT_EQ(v->IndexOfWord(words[w]), static_cast<int64_t>(w)) << words[w];
  }
  for (const std::string& absent : unknown) EXPECT_EQ(v->IndexOfWord(absent), -1) << absent;
}

// Words that share their length, their first and last 8 bytes, their slot
// and their tag, so that only a comparison of their middle bytes tells them
// apart: found by a birthday search over the middles, for lengths from 20
// bytes (the shortest with middles enough for a meeting in 34 bits of hash).
TEST(TermFeatures, WordsThatMeetInOneSlotAreToldApartByTheirBytes) {
  constexpr std::size_t kSlots = 1024;  // the table of a small vocabulary
  constexpr uint64_t kMask = kSlots - 1;
  std::vector<std::string> present;
  std::vector<std::string> absent;
  for (const std::size_t size : {20, 24, 25, 40}) {
    std::unordered_map<uint64_t, std::string> seen;
    for (uint64_t n = 0;; ++n) {
      ASSERT_LT(n, uint64_t{1} << 22) << size;
      std::string word = "wordhead" + std::string(size - 16, 'a') + "tailword";
      for (uint64_t v = n, i = 8; v > 0; v /= 26, ++i) word[i] = static_cast<char>('a' + v % 26);
      const uint64_t hash = Vocabulary::WordHash(word);
      const auto [it, fresh] = seen.emplace((hash >> 40) << 32 | (hash & kMask), word);
      if (fresh) continue;
      present.push_back(it->second);
      absent.push_back(word);
      break;
    }
  }
  const std::vector<std::string_view> views(present.begin(), present.end());
  auto v = Vocabulary::FromParts(views, {}, std::vector<double>(views.size(), 1.0), 1, 1, true);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->wordSlots(), kSlots);
  for (std::size_t w = 0; w < present.size(); ++w) {
    SCOPED_TRACE(present[w] + " " + absent[w]);
    ASSERT_EQ(present[w].size(), absent[w].size());
    ASSERT_EQ(present[w].substr(0, 8), absent[w].substr(0, 8));
    ASSERT_EQ(present[w].substr(present[w].size() - 8), absent[w].substr(absent[w].size() - 8));
    ASSERT_EQ(Vocabulary::WordHash(present[w]) >> 40, Vocabulary::WordHash(absent[w]) >> 40);
    EXPECT_EQ(v->IndexOfWord(present[w]), static_cast<int64_t>(w));
    EXPECT_EQ(v->IndexOfWord(absent[w]), -1);
    Row row;
    v->Transform(absent[w] + " " + absent[w], row);
    EXPECT_TRUE(row.col.empty());
  }
  // Both of each couple in one vocabulary: neither stands twice.
  std::vector<std::string_view> both(views);
  both.insert(both.end(), absent.begin(), absent.end());
  auto all = Vocabulary::FromParts(both, {}, std::vector<double>(both.size(), 1.0), 1, 1, true);
  ASSERT_TRUE(all) << all.error();
  for (std::size_t w = 0; w < both.size(); ++w) {
    EXPECT_EQ(all->IndexOfWord(both[w]), static_cast<int64_t>(w)) << both[w];
  }
}

TEST(TermFeatures, BadInputAndDamagedParts) {
  EXPECT_FALSE(FitFeatures(std::vector<std::string>{}, {}));
  EXPECT_FALSE(FitFeatures(std::vector<std::string>{"the and"}, {}));
  EXPECT_FALSE(FitFeatures(std::vector<std::string>{"word"}, {.ngrams = 3}));
  EXPECT_FALSE(FitFeatures(std::vector<std::string>{"word"}, {.pairMinDf = 0}));

  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::vector<std::string_view> words;
    Pairs pairs;
    std::vector<double> idf;
    int ngrams;
    const char* error;  // nullptr: accepted
  };
  const std::string latin1 = "caf\xE9";
  const Case cases[] = {
      {{"a", "b"}, {{0, 1}}, {0.5, 0.5, 1}, 2, nullptr},
      {{"a", "a"}, {}, {0.5, 0.5}, 1, "word 1 stands twice"},
      {{"a", ""}, {}, {0.5, 0.5}, 1, "word 1 is empty"},
      {{"a b"}, {}, {0.5}, 1, "word 0 holds a space or a line break"},
      {{latin1}, {}, {0.5}, 1, "word 0 is not UTF-8"},
      {{"a", "b"}, {{0, 2}}, {0.5, 0.5, 1}, 2, "pair 0 names a word that is not in the vocabulary"},
      {{"a", "b"}, {{0, 1}, {0, 1}}, {0.5, 0.5, 1, 1}, 2, "pair 1 stands twice or out of order"},
      {{"a", "b"}, {{0, 1}}, {0.5, 0.5, 1}, 1, "pairs with ngrams 1"},
      {{"a", "b"}, {}, {0.5}, 1, "1 IDF weights for 2 terms"},
      {{"a", "b"}, {}, {0.5, -1}, 1, "the IDF weight of term 1 is negative or not finite"},
      {{"a", "b"}, {}, {0.5, NAN}, 1, "the IDF weight of term 1 is negative or not finite"},
      {{"a", "b"},
       {},
       {0.5, 1e300},
       1,
       "the IDF weight of term 1 is larger than any training set gives"},
  };
  for (const Case& c : cases) {
    auto v = Vocabulary::FromParts(c.words, c.pairs, c.idf, 3, c.ngrams, true);
    if (c.error == nullptr) {
      EXPECT_TRUE(v) << v.error();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace termfeatures

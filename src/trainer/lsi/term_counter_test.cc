/*
 * Checks TermCounter against a plain std::map count of the same generated texts, then hands the
 * learnt vocabulary to a second counter. A separate test checks that bad term lists are refused.
 */
#include "trainer/lsi/term_counter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace lsi {
namespace {

// The counter against a plain map-based reference, on a vocabulary large
// enough to make its hash table grow many times, and across refits.
TEST(TermCounter, AgreesWithAReferenceAcrossGrowthAndRefits) {
  TermCounter counter(WordTokeniser::Build({"the"}));
  // One counter serves both rounds, so terms left over from round 0 would shift the indexes in
  // round 1.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> texts;
    for (int d = 0; d < 300; ++d) {
      std::string text;
      for (int w = 0; w < 40; ++w) {
        // Picks from 5000 values in round 0 and 8000 in round 1; the largest sum, 6452225, fits an
        // int.
        int index = (d * 7919 + w * 104729 + round * 13) % (5000 + round * 3000);
        std::string word;
        // Base-26 digits of index + 1, lowest first, so different indexes give different words: 0
        // gives "b", 25 gives "ab".
        for (int v = index + 1; v > 0; v /= 26) word += static_cast<char>('a' + v % 26);
        text += word + (w % 5 == 0 ? " the " : " ");
      }
      texts.push_back(text);
    }
    std::map<std::string, int64_t> vocabulary;
    std::vector<std::map<int64_t, double>> counts(texts.size());
    WordTokeniser tokeniser = WordTokeniser::Build({"the"});
    for (std::size_t d = 0; d < texts.size(); ++d) {
      tokeniser.EachWord(texts[d], [&](std::string_view word) {
        // size() is read before the insertion, so a new word gets the next index and a known one
        // keeps its own.
        auto [it, fresh] =
            vocabulary.emplace(std::string(word), static_cast<int64_t>(vocabulary.size()));
        counts[d][it->second] += 1;
      });
    }

    matrix::SparseMatrix m = counter.FitTransform(texts);
    ASSERT_EQ(counter.VocabularySize(), static_cast<int64_t>(vocabulary.size()));
    ASSERT_EQ(m.rows(), static_cast<int64_t>(vocabulary.size()));
    ASSERT_EQ(m.cols(), static_cast<int64_t>(texts.size()));
    for (const auto& [word, index] : vocabulary) {
      ASSERT_EQ(counter.IndexOf(word), index) << word;
      ASSERT_EQ(counter.Term(index), word);
    }
    EXPECT_EQ(counter.IndexOf("the"), -1);
    // Generated words have at most three letters, since 8000 is below 26 cubed.
    EXPECT_EQ(counter.IndexOf("notaword"), -1);
    int64_t stored = 0;
    for (std::size_t d = 0; d < texts.size(); ++d) {
      for (const auto& [term, count] : counts[d]) {
        ASSERT_EQ(m.At(term, static_cast<int64_t>(d)), count);
        ++stored;
      }
    }
    // The lookups above would miss surplus entries; the total catches them.
    EXPECT_EQ(m.nonZeros(), stored);

    // The vocabulary read back into another counter finds the same indexes.
    std::vector<std::string_view> terms;
    // The views point into counter's own characters, so counter must not be refitted while they
    // are in use.
    for (int64_t t = 0; t < counter.VocabularySize(); ++t) terms.push_back(counter.Term(t));
    TermCounter copy(WordTokeniser::Build({}));
    ASSERT_TRUE(copy.AssignVocabulary(terms));
    ASSERT_EQ(copy.VocabularySize(), counter.VocabularySize());
    for (const auto& [word, index] : vocabulary) ASSERT_EQ(copy.IndexOf(word), index) << word;
  }
}

TEST(TermCounter, AssignVocabularyRefusesRepeatedAndEmptyTerms) {
  TermCounter counter(WordTokeniser::Build({}));
  const std::vector<std::string_view> twice = {"cat", "dog", "cat"};
  auto refused = counter.AssignVocabulary(twice);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "term 2 stands twice");
  EXPECT_EQ(counter.VocabularySize(), 0);
  const std::vector<std::string_view> empty = {"cat", ""};
  // The refused list left nothing behind, so "cat" is new again and the empty term is what fails.
  EXPECT_EQ(counter.AssignVocabulary(empty).error(), "term 1 is empty");
}

}  // namespace
}  // namespace lsi

#include "termmodel/model/explain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "evaluation/class_metrics.h"
#include "termmodel/model/class_fit.h"
#include "trainer/training/settings.h"
#include "trainer/training/stages.h"

namespace termmodel {
namespace {

// Five words and one pair, without normalising, so that every value is a
// count times an IDF and every product below is exact.
TermModel HandModel() {
  const std::vector<std::string_view> words = {"excellent", "works", "broken", "slow", "build"};
  const std::vector<std::pair<uint32_t, uint32_t>> pairs = {{2, 4}};  // "broken build"
  auto vocabulary = termfeatures::Vocabulary::FromParts(
      words, pairs, {2.0, 1.0, 1.0, 1.0, 0.5, 1.0}, 10, 2, /*normalise=*/false);
  EXPECT_TRUE(vocabulary) << vocabulary.error();
  auto model = TermModel::FromParts(std::move(*vocabulary), 0,
                                    {0.25, 0.5, 0.125, -0.75, -0.25, 0.0625, -1.0}, {}, {}, 1.0);
  EXPECT_TRUE(model) << model.error();
  return std::move(*model);
}

std::vector<std::pair<std::string, double>> Named(const TermModel& model,
                                                  const std::vector<TermContribution>& side) {
  std::vector<std::pair<std::string, double>> out;
  for (const TermContribution& c : side) {
    out.emplace_back(model.vocabulary().Term(c.term), c.contribution);
  }
  return out;
}

// By hand: the counted words are excellent works broken build slow slow
// ("it" is a stop word), so the values are excellent 2·2, works 1, broken 1,
// slow 2·1, build 0.5 and the pair "broken build" 1 (the other adjacent pairs
// are not in the vocabulary); times the weights: 1, 0.125, -0.75, -0.5,
// 0.03125 and -1, and with the bias 0.25 the score -0.84375.
TEST(Explain, AHandMadeModelGivesTheTermsWorkedOutByHand) {
  TermModel model = HandModel();
  Explainer explainer(model);
  const std::string text = "Excellent, it works. Broken build? slow SLOW";
  const Explanation e = explainer.Explain(text, 2);
  EXPECT_EQ(e.score, -0.84375);
  EXPECT_EQ(e.score, model.Score(text));
  EXPECT_EQ(e.bias, 0.25);
  using Named_ = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(Named(model, e.up), (Named_{{"excellent", 1.0}, {"works", 0.125}}));
  EXPECT_EQ(Named(model, e.down), (Named_{{"broken build", -1.0}, {"broken", -0.75}}));
  EXPECT_EQ(e.rest, -0.5 + 0.03125);
  EXPECT_EQ(e.restTerms, 2);
  ASSERT_EQ(explainer.all().size(), 6u);
  EXPECT_EQ(explainer.all()[3].value, 2.0);  // slow, twice

  // With room for all: every term of its sign, nothing left over.
  const Explanation all = explainer.Explain(text, 10);
  EXPECT_EQ(Named(model, all.up),
            (Named_{{"excellent", 1.0}, {"works", 0.125}, {"build", 0.03125}}));
  EXPECT_EQ(Named(model, all.down),
            (Named_{{"broken build", -1.0}, {"broken", -0.75}, {"slow", -0.5}}));
  EXPECT_EQ(all.rest, 0.0);
  EXPECT_EQ(all.restTerms, 0);

  // A text with no term of the vocabulary is the bias alone.
  const Explanation none = explainer.Explain("nothing here is known", 3);
  EXPECT_EQ(none.score, 0.25);
  EXPECT_TRUE(none.up.empty() && none.down.empty());
  EXPECT_EQ(none.restTerms, 0);
}

// Three classes on the hand model's vocabulary, 0 (the hand model's weights),
// 4 and 7; on the text above their scores are -0.84375, -1 + 2·0.25 + 1·0.5
// = 0 (two equal contributions, the lower index first) and 2·0.5 + 0.25 =
// 1.25, so 7 is predicted. A class's explanation is that class's bias and
// weights, its score the model's to the bit.
TEST(Explain, AModelOfClassesExplainsThePredictedClassOrTheOneAskedFor) {
  auto vocabulary = termfeatures::Vocabulary::FromParts(
      std::vector<std::string_view>{"excellent", "works", "broken", "slow", "build"},
      std::vector<std::pair<uint32_t, uint32_t>>{{2, 4}}, {2.0, 1.0, 1.0, 1.0, 0.5, 1.0}, 10, 2,
      /*normalise=*/false);
  ASSERT_TRUE(vocabulary) << vocabulary.error();
  auto model = ClassModel::FromParts(std::move(*vocabulary), {0, 4, 7}, {3, 3, 4},
                                     {0.25, 0.5,  0.125, -0.75, -0.25, 0.0625, -1.0,   // class 0
                                      -1.0, 0.25, 0,     0.5,   0,     0,      0,      // class 4
                                      0,    0,    0,     0,     0.5,   0,      0.25},  // class 7
                                     1.0);
  ASSERT_TRUE(model) << model.error();
  const std::string text = "Excellent, it works. Broken build? slow SLOW";
  std::vector<double> scores(3);
  model->Score(text, scores);
  Explainer explainer(*model);
  using Named_ = std::vector<std::pair<std::string, double>>;
  const auto named = [&](const std::vector<TermContribution>& side) {
    Named_ out;
    for (const TermContribution& c : side) {
      out.emplace_back(model->vocabulary().Term(c.term), c.contribution);
    }
    return out;
  };
  const struct {
    std::optional<int> asked;
    int explained;
    double score, bias;
    Named_ up, down;
    int64_t restTerms;
  } cases[] = {
      {std::nullopt, 2, 1.25, 0, {{"slow", 1.0}, {"broken build", 0.25}}, {}, 4},
      {1, 1, 0, -1, {{"excellent", 0.5}, {"broken", 0.5}}, {}, 4},
      {0,
       0,
       -0.84375,
       0.25,
       {{"excellent", 1.0}, {"works", 0.125}},
       {{"broken build", -1.0}, {"broken", -0.75}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.explained);
    const Explanation e = explainer.Explain(text, 2, c.asked);
    EXPECT_EQ(e.explained, c.explained);
    EXPECT_EQ(e.predicted, 2);
    EXPECT_EQ(e.score, c.score);
    EXPECT_EQ(std::bit_cast<uint64_t>(e.score),
              std::bit_cast<uint64_t>(scores[static_cast<std::size_t>(c.explained)]));
    EXPECT_EQ(e.bias, c.bias);
    EXPECT_EQ(named(e.up), c.up);
    EXPECT_EQ(named(e.down), c.down);
    EXPECT_EQ(e.restTerms, c.restTerms);
  }
  // A model of one score names no class.
  const TermModel one = HandModel();
  Explainer plain(one);
  const Explanation e = plain.Explain(text, 2, 1);
  EXPECT_EQ(e.explained, -1);
  EXPECT_EQ(e.predicted, -1);
  EXPECT_EQ(e.score, -0.84375);
}

// On the example corpus fitted as three classes: every class's explanation
// of every text gives that class's score to the bit, the bias and all
// contributions summed in the row's order give it again, and the default is
// the predicted class.
TEST(Explain, EveryClassOfAFittedModelAddsUpToItsScore) {
  auto docs = training::ReadTrainingDocuments(std::string(TRC_SOURCE_DIR) +
                                              "/examples/data/pair_output_1.csv");
  ASSERT_TRUE(docs);
  std::vector<double> labels = docs->labels.values;
  for (std::size_t d = 0; d < labels.size(); ++d) labels[d] += d % 3 == 0 ? 2 : 0;  // 0, 1, 2, 3
  FitOptions options;
  options.classes = ClassMode::kClasses;
  auto classes = ChooseClasses(labels, options);
  ASSERT_TRUE(classes && *classes);
  auto fitted = FitClassModel(docs->texts, **classes, options);
  ASSERT_TRUE(fitted) << fitted.error().message;
  ClassModel& model = fitted->model;
  const auto k = static_cast<std::size_t>(model.classCount());
  const auto terms = static_cast<std::size_t>(model.vocabulary().size());
  Explainer explainer(model);
  Explanation e;
  std::vector<double> scores(k);
  for (std::size_t d = 0; d < docs->texts.size(); ++d) {
    const std::string_view text = docs->texts[d];
    model.Score(text, scores);
    explainer.Explain(text, 3, e);
    EXPECT_EQ(e.explained, e.predicted);
    EXPECT_EQ(e.predicted, evaluation::PredictedClasses(scores, model.classCount())[0]) << d;
    for (std::size_t c = 0; c < k; ++c) {
      explainer.Explain(text, 3, e, static_cast<int>(c));
      EXPECT_EQ(std::bit_cast<uint64_t>(e.score), std::bit_cast<uint64_t>(scores[c])) << d;
      const double* block = model.theta().data() + c * (terms + 1);
      double again = e.bias;
      for (const TermContribution& t : explainer.all()) {
        EXPECT_EQ(t.contribution, t.value * block[1 + t.term]);
        again += t.contribution;
      }
      EXPECT_EQ(again, scores[c]) << d;
      double parts = e.bias + e.rest;
      for (const auto* side : {&e.up, &e.down}) {
        for (const TermContribution& t : *side) parts += t.contribution;
      }
      EXPECT_LE(std::abs(parts - scores[c]), 1e-12 * std::max(1.0, std::abs(scores[c]))) << d;
    }
  }
}

// The model's strongest terms, and the report's two lines naming them.
TEST(Explain, TheStrongestTermsEachWay) {
  const TermModel model = HandModel();
  const StrongestTerms s = Strongest(model.termWeights(), 2);
  ASSERT_EQ(s.up.size(), 2u);
  ASSERT_EQ(s.down.size(), 2u);
  EXPECT_EQ(s.up[0].term, 0u);
  EXPECT_EQ(s.down[0].term, 5u);
  EXPECT_EQ(FormatStrongestTerms(model.vocabulary(), model.termWeights(), 2),
            "strongest_up\texcellent 0.5, works 0.125\n"
            "strongest_down\tbroken build -1, broken -0.75\n");
  // Of equal weights the lower index first; weights of 0 on neither side.
  const std::vector<double> tied = {0.0, 0.5, -0.5, 0.5};
  const StrongestTerms t = Strongest(tied, 5);
  ASSERT_EQ(t.up.size(), 2u);
  EXPECT_EQ(t.up[0].term, 1u);
  EXPECT_EQ(t.up[1].term, 3u);
  ASSERT_EQ(t.down.size(), 1u);
  EXPECT_EQ(FormatStrongestTerms(model.vocabulary(), std::vector<double>(6, 0.0), 3),
            "strongest_up\tnone\nstrongest_down\tnone\n");
}

// On the example corpus, for models on all terms and on components: the
// explanation's score is the model's to the bit; the bias and every
// contribution, summed in the row's order, give it again; the bias, the terms
// shown and the rest give it to 1e-12 relative; the sides are ordered, and no
// term left out adds or takes more than one shown.
TEST(Explain, ContributionsAndBiasAddUpToTheScoreOnRealText) {
  auto docs = training::ReadTrainingDocuments(std::string(TRC_SOURCE_DIR) +
                                              "/examples/data/pair_output_1.csv");
  ASSERT_TRUE(docs);
  for (const int64_t components : {0, 4}) {
    SCOPED_TRACE(components);
    FitOptions options;
    options.components = components;
    auto fitted = FitTermModel(docs->texts, docs->labels.values, options);
    ASSERT_TRUE(fitted) << fitted.error();
    TermModel& model = fitted->model;
    Explainer explainer(model);
    Explanation e;
    std::size_t restTerms = 0;
    for (std::size_t d = 0; d < docs->texts.size(); ++d) {
      const std::string_view text = docs->texts[d];
      explainer.Explain(text, 5, e);
      const double score = model.Score(text);
      EXPECT_EQ(std::bit_cast<uint64_t>(e.score), std::bit_cast<uint64_t>(score)) << d;
      double again = e.bias;
      for (const TermContribution& c : explainer.all()) {
        EXPECT_EQ(c.contribution, c.value * model.termWeights()[c.term]);
        again += c.contribution;
      }
      EXPECT_EQ(again, score) << d;
      double parts = e.bias + e.rest;
      for (const auto* side : {&e.up, &e.down}) {
        for (const TermContribution& c : *side) parts += c.contribution;
      }
      EXPECT_LE(std::abs(parts - score), 1e-12 * std::max(1.0, std::abs(score))) << d;
      for (std::size_t i = 1; i < e.up.size(); ++i) {
        EXPECT_GE(e.up[i - 1].contribution, e.up[i].contribution);
      }
      for (std::size_t i = 1; i < e.down.size(); ++i) {
        EXPECT_LE(e.down[i - 1].contribution, e.down[i].contribution);
      }
      for (const TermContribution& c : explainer.all()) {
        const bool shown = std::any_of(e.up.begin(), e.up.end(),
                                       [&](const auto& u) { return u.term == c.term; }) ||
                           std::any_of(e.down.begin(), e.down.end(),
                                       [&](const auto& u) { return u.term == c.term; });
        if (shown) continue;
        if (!e.up.empty() && c.contribution > 0) {
          EXPECT_LE(c.contribution, e.up.back().contribution);
        }
        if (!e.down.empty() && c.contribution < 0) {
          EXPECT_GE(c.contribution, e.down.back().contribution);
        }
      }
      EXPECT_EQ(e.up.size() + e.down.size() + static_cast<std::size_t>(e.restTerms),
                explainer.all().size());
      restTerms += static_cast<std::size_t>(e.restTerms);
    }
    EXPECT_GT(restTerms, 0u);  // texts with more terms than the ten shown
  }
}

}  // namespace
}  // namespace termmodel

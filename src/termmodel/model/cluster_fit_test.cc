/*
 * Checks that a fit run step by step on partitions ends where FitTermModel ends on the undivided
 * corpus. The tests read one labelled CSV, cut it at chosen rows and give the parts to a runner
 * that holds them decoded in memory or to one that holds only their encoded bytes. FitOnPartitions
 * drives that runner, and its model is compared with the undivided fit's through the encoded model
 * file. A fit replaces its runner's partitions as it goes, so a fresh cut and runner are made for
 * each one. One test goes below the fit and compares merged counts with the one-machine
 * vocabulary, and the last covers inputs that must be refused.
 */
#include "termmodel/model/cluster_fit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "base/trainingfile/labelled_texts.h"
#include "modelfile/provenance.h"
#include "termmodel/model/model_file.h"
#include "termmodel/termfeatures/partition_counts.h"

namespace termmodel {
namespace {

// Text d and label d belong together: Cut and the fits pair them by index, so the two must stay
// equally long and in the same order.
struct Corpus {
  textarena::Arena texts;
  std::vector<double> labels;
};

Corpus Example() {
  auto docs = trainingfile::ReadSniffedLabelledTexts(
      std::string(TRC_SOURCE_DIR) + "/examples/data/pair_output_1.csv", {});
  EXPECT_TRUE(docs) << docs.error();
  return {std::move(docs->texts), std::move(docs->labels)};
}

// The corpus cut into partitions starting at `starts` (the first 0).
std::vector<Partition> Cut(const Corpus& corpus, const std::vector<int64_t>& starts) {
  std::vector<Partition> parts;
  for (std::size_t p = 0; p < starts.size(); ++p) {
    const auto begin = static_cast<std::size_t>(starts[p]);
    // A partition ends where the next starts, and the last at the corpus' end. Starts 0, 7, 7, 150
    // give rows 0 to 6, then an empty partition, then 7 to 149, then the rest. The starts must not
    // fall, and rows before the first would be left out.
    const std::size_t end =
        p + 1 < starts.size() ? static_cast<std::size_t>(starts[p + 1]) : corpus.texts.size();
    Partition part;
    part.source = "part" + std::to_string(p);
    for (std::size_t d = begin; d < end; ++d) {
      part.texts.Add(corpus.texts[d]);
      part.labels.push_back(corpus.labels[d]);
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// Every partition moved through its bytes before each step, as an engine
// that spills or moves partitions would.
class MovingRunner final : public PartitionRunner {
 public:
  explicit MovingRunner(std::vector<Partition> parts) {
    for (const Partition& p : parts) bytes_.push_back(EncodePartition(p));
  }
  int partitions() const override { return static_cast<int>(bytes_.size()); }
  std::vector<std::string> Query(PartitionStep step, const std::string& shared,
                                 const std::vector<std::string>& own) override {
    // The step runs on partitions decoded just for this call and dropped after it, so whatever a
    // step needs later must be in the encoded bytes. Only Transform writes back.
    return Local().Query(step, shared, own);
  }
  void Transform(PartitionStep step, const std::string& shared,
                 const std::vector<std::string>& own) override {
    for (std::size_t p = 0; p < bytes_.size(); ++p) {
      // An empty `own` means that no partition has bytes of its own, so it must not be indexed.
      auto next = TransformPartition(step, Decoded(p), shared, own.empty() ? "" : own[p]);
      // Thrown, not returned: FitOnPartitions turns RunnerFailed into its own error. Partitions
      // before p have already been replaced by then.
      if (!next) throw RunnerFailed(next.error());
      bytes_[p] = EncodePartition(*next);
    }
  }
  std::string Chain(PartitionStep step, const std::string& first) override {
    return Local().Chain(step, first);
  }
  std::string MergedCounts(const std::string& shared) override {
    return Local().MergedCounts(shared);
  }
  std::vector<std::vector<Answer>> ChainEnds(PartitionStep step,
                                             const std::vector<std::string>& shared,
                                             std::vector<Links> chains) override {
    // The temporary runner is gone once this returns, so the answers' bytes must live through
    // their holders and not through its partitions.
    return Local().ChainEnds(step, shared, std::move(chains));
  }
  std::vector<std::vector<std::string>> QueryMany(
      PartitionStep step, const std::vector<std::string>& shared,
      const std::vector<std::vector<std::string>>& own) override {
    return Local().QueryMany(step, shared, own);
  }

 private:
  Partition Decoded(std::size_t p) const {
    auto partition = DecodePartition(bytes_[p]);
    EXPECT_TRUE(partition) << partition.error();
    return std::move(*partition);
  }
  LocalRunner Local() const {
    std::vector<Partition> parts;
    // Decoded in index order, since chain links and `own` name partitions by number.
    for (std::size_t p = 0; p < bytes_.size(); ++p) parts.push_back(Decoded(p));
    return LocalRunner(std::move(parts));
  }
  std::vector<std::string> bytes_;
};

// Both sides of a comparison are encoded with this same value, so a difference in the bytes can
// only come from the models.
const modelfile::Provenance kProvenance{400, {}, "data/pair_output_1.csv", ""};

FitOptions Options(int ngrams, bool normalise, std::optional<double> lambda) {
  FitOptions o;
  o.ngrams = ngrams;
  o.normalise = normalise;
  o.lambda = lambda;
  return o;
}

// On `train`'s own blocks the fit on partitions is `train`'s fit: the same
// model file, report and training scores to the bit, whether the partitions
// stay in place or move through their bytes.
TEST(ClusterFit, OnTrainsBlocksTheModelFileIsTrains) {
  Corpus corpus = Example();
  std::vector<double> constant(corpus.labels.size(), 0.25);
  struct Case {
    FitOptions options;
    bool constantLabels;
  };
  // The cases vary the n-grams, normalising, and whether lambda is given or left to the fit; the
  // last has the same label for every text.
  for (const Case& c : {Case{Options(0, true, std::nullopt), false},
                        Case{Options(1, false, 3.0), false}, Case{Options(2, true, 1.0), true}}) {
    // Tells the cases apart in a failure message: 0, 10 and 21.
    SCOPED_TRACE(c.options.ngrams * 10 + c.constantLabels);
    Corpus used{textarena::Arena::Of(std::vector<std::string>()), {}};
    for (std::size_t d = 0; d < corpus.texts.size(); ++d) used.texts.Add(corpus.texts[d]);
    used.labels = c.constantLabels ? constant : corpus.labels;
    auto one = FitTermModel(used.texts, used.labels, c.options);
    ASSERT_TRUE(one) << one.error();
    // Asked with the case's own labels and options, so that the cut falls on the blocks of this
    // very fit.
    auto starts = BlockStartsOf(used.texts, used.labels, c.options);
    ASSERT_TRUE(starts) << starts.error();
    ASSERT_EQ(starts->size(), 2u);
    for (const bool moving : {false, true}) {
      std::unique_ptr<PartitionRunner> runner;
      if (moving) {
        runner = std::make_unique<MovingRunner>(Cut(used, *starts));
      } else {
        runner = std::make_unique<LocalRunner>(Cut(used, *starts));
      }
      auto cluster = FitOnPartitions(*runner, c.options);
      ASSERT_TRUE(cluster) << cluster.error();
      EXPECT_EQ(EncodeTermsModelFile(cluster->model, kProvenance),
                EncodeTermsModelFile(one->model, kProvenance));
      EXPECT_EQ(FormatReport(cluster->report), FormatReport(one->report));
      ASSERT_EQ(cluster->predictions.size(), one->predictions.size());
      for (std::size_t i = 0; i < one->predictions.size(); ++i) {
        // Compared as bits because == would take 0.0 and -0.0 as equal.
        ASSERT_EQ(std::bit_cast<uint64_t>(cluster->predictions[i]),
                  std::bit_cast<uint64_t>(one->predictions[i]))
            << i;
      }
    }
  }
}

// On any partitions (one, or many of uneven sizes, some empty) the fit on
// train's blocks, chained through the partitions, is train's fit to the bit;
// with a block per partition it is the same model run to run, moved or not,
// and scores texts it never saw as train's model does to 1e-9 relative.
TEST(ClusterFit, OnAnyPartitionsTrainsBlocksGiveTrainsModelFile) {
  const Corpus corpus = Example();
  const FitOptions options = Options(0, true, std::nullopt);
  auto one = FitTermModel(corpus.texts, corpus.labels, options);
  ASSERT_TRUE(one) << one.error();
  const std::string trains = EncodeTermsModelFile(one->model, kProvenance);
  const std::vector<std::string> unseen = {"a library for parsing and writing files",
                                           "games puzzle fun for the family",
                                           "python bindings library tool", ""};
  // First the whole corpus as one partition, then six: rows 0 to 6, none, 7 to 149, row 150 alone,
  // 151 to 398, and from 399 on.
  for (const std::vector<int64_t>& starts :
       {std::vector<int64_t>{0}, std::vector<int64_t>{0, 7, 7, 150, 151, 399}}) {
    SCOPED_TRACE(starts.size());
    LocalRunner local(Cut(corpus, starts));
    auto chained = FitOnPartitions(local, options);
    ASSERT_TRUE(chained) << chained.error();
    EXPECT_EQ(EncodeTermsModelFile(chained->model, kProvenance), trains);
    EXPECT_EQ(FormatReport(chained->report), FormatReport(one->report));
    MovingRunner movingChained(Cut(corpus, starts));
    auto moved = FitOnPartitions(movingChained, options);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(EncodeTermsModelFile(moved->model, kProvenance), trains);

    LocalRunner perPartition(Cut(corpus, starts));
    auto first = FitOnPartitions(perPartition, options, BlockLayout::kPartitions);
    ASSERT_TRUE(first) << first.error();
    MovingRunner moving(Cut(corpus, starts));
    auto second = FitOnPartitions(moving, options, BlockLayout::kPartitions);
    ASSERT_TRUE(second) << second.error();
    // Compared with each other and not with `trains`: both group their sums by the same
    // partitions, so they must agree to the bit, while train's blocks group them otherwise.
    EXPECT_EQ(EncodeTermsModelFile(first->model, kProvenance),
              EncodeTermsModelFile(second->model, kProvenance));
    EXPECT_EQ(first->report.words, one->report.words);
    EXPECT_EQ(first->report.pairs, one->report.pairs);
    // Lambda is compared exactly even here: the regrouped sums must not change which value is
    // chosen.
    EXPECT_EQ(first->report.lambda, one->report.lambda);
    for (const std::string& text : unseen) {
      const double want = one->model.Score(text);
      const double got = first->model.Score(text);
      // The bound is relative for large scores and absolute below 1: a score of 50 may differ by
      // 5e-8, one of 0.2 by 1e-9.
      EXPECT_LE(std::abs(got - want), 1e-9 * std::max(1.0, std::abs(want))) << text;
    }
  }
}

// Counts merged in any grouping give FitFeatures' vocabulary and rows.
TEST(ClusterFit, MergedCountsGiveTheOneMachineVocabulary) {
  const Corpus corpus = Example();
  const termfeatures::FeatureOptions options{.ngrams = 2, .normalise = true, .pairMinDf = 2};
  auto fitted = termfeatures::FitFeatures(corpus.texts, options);
  ASSERT_TRUE(fitted) << fitted.error();
  const std::vector<int64_t> starts{0, 1, 50, 50, 260, 399};
  std::vector<std::string> counts;
  for (const Partition& p : Cut(corpus, starts)) {
    // Counting is told the n-grams but not pairMinDf, which only VocabularyOfCounts receives. A
    // partition cannot judge the minimum alone, since a pair rare in one may reach it once the
    // counts are merged.
    auto c = termfeatures::CountPartition(p.texts, 2);
    ASSERT_TRUE(c) << c.error();
    counts.push_back(termfeatures::EncodeCounts(*c));
  }
  // Left to right, and by the tree.
  std::string left = counts[0];
  // Folds the six counts one after another, while the runner merges 0 with 1, 2 with 3 and 4 with
  // 5, then the first two results, then the last. Both keep partition order, which numbering by
  // first occurrence depends on.
  for (std::size_t i = 1; i < counts.size(); ++i) left = *MergeCountBytes(left, counts[i]);
  LocalRunner runner(Cut(corpus, starts));
  std::string shared;
  const int32_t ngrams = 2;
  // The step reads its shared argument as raw bytes, here the four of an int32_t; the number must
  // be the one given to CountPartition above for the counts to match.
  shared.append(reinterpret_cast<const char*>(&ngrams), sizeof ngrams);
  EXPECT_EQ(runner.MergedCounts(shared), left);
  auto merged = termfeatures::DecodeCounts(left);
  ASSERT_TRUE(merged) << merged.error();
  auto counted = termfeatures::VocabularyOfCounts(std::move(*merged), options);
  ASSERT_TRUE(counted) << counted.error();
  const termfeatures::Vocabulary& v = counted->vocabulary;
  const termfeatures::Vocabulary& w = fitted->vocabulary;
  EXPECT_EQ(counted->distinctPairs, fitted->distinctPairs);
  // The sizes are asserted first, so that the loop below can use one index for both vocabularies.
  ASSERT_EQ(v.words(), w.words());
  ASSERT_EQ(v.pairs(), w.pairs());
  for (int64_t t = 0; t < v.size(); ++t) {
    ASSERT_EQ(v.Term(t), w.Term(t)) << t;
    ASSERT_EQ(std::bit_cast<uint64_t>(v.idf()[t]), std::bit_cast<uint64_t>(w.idf()[t])) << t;
  }
  termfeatures::Row row;
  const termfeatures::CsrMatrix& x = fitted->matrix;
  for (std::size_t d = 0; d < corpus.texts.size(); ++d) {
    v.Transform(corpus.texts[d], row);
    const auto begin = static_cast<std::size_t>(x.rowStart[d]);
    // Row d of the matrix is the entries from rowStart[d] up to rowStart[d + 1]. Equal lengths are
    // asserted before the entries, which keeps begin + e inside that row.
    ASSERT_EQ(row.col.size(), static_cast<std::size_t>(x.rowStart[d + 1]) - begin);
    for (std::size_t e = 0; e < row.col.size(); ++e) {
      ASSERT_EQ(row.col[e], x.col[begin + e]);
      ASSERT_EQ(std::bit_cast<uint64_t>(row.value[e]), std::bit_cast<uint64_t>(x.value[begin + e]));
    }
  }
}

// Each refusal must come back as an error value with its reason, not as a model or an exception.
TEST(ClusterFit, RefusesWhatTheFitRefuses) {
  const Corpus corpus = Example();
  FitOptions components = Options(0, true, std::nullopt);
  components.components = 3;
  LocalRunner runner(Cut(corpus, {0, 200}));
  auto refused = FitOnPartitions(runner, components);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("components"), std::string::npos) << refused.error();

  Corpus nan = Example();
  // Row 123 falls in the first of the two partitions, rows 0 to 199, so one bad label in one
  // partition must stop the whole fit.
  nan.labels[123] = std::nan("");
  LocalRunner withNan(Cut(nan, {0, 200}));
  refused = FitOnPartitions(withNan, Options(0, true, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a label is not a finite number");

  // There are two partitions here but no texts in them: the check has to look at the documents,
  // not at the number of partitions.
  LocalRunner none(std::vector<Partition>(2));
  refused = FitOnPartitions(none, Options(0, true, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "there is no text to learn from");
}

}  // namespace
}  // namespace termmodel

// termmodel/cluster_fit: `result_classifier train`'s fit on all terms when the
// documents lie in partitions on many machines (a Dask cluster, through the
// Python package), with the model `train` makes of the same documents in
// the same order. Here is the client's part: it holds the vocabulary, the
// labels and vectors over the terms, and runs the steps of
// termmodel/partition on every partition through a PartitionRunner (the
// engine):
//  1. each partition counts its words and pairs; the counts merge in
//     partition order (the runner's fixed tree) into the vocabulary, numbered
//     by first occurrence in the corpus, as one machine numbers it;
//  2. each partition makes its rows with that vocabulary and keeps them (its
//     texts are then gone);
//  3. the rows holding each term are summed here; the terms of one text are
//     merged into one column per text (ridge/singletons) and the columns
//     renumbered by falling count, with the numbers one machine gives them;
//  4. λ by cross-validation and the final conjugate-gradient fit, whose
//     products run where the rows are (the ridge/block_products kernels):
//     over train's own blocks, each a chain of steps through the partitions
//     it spans (each adding its run of rows to the sums the step before
//     left), or with a block per partition (BlockLayout); each partition is
//     sent the vectors at its own columns only, and the blocks' shares are
//     added here by a fixed tree in block order, as Products adds its
//     blocks;
//  5. each partition gives its documents' scores and the weights of its
//     merged terms; the model is assembled here.
// Every sum is so added in one fixed order, whichever machine ran which step
// and when: on train's blocks the model is `train`'s to the bit on any
// partitions.
//
// On K components (--components) the fit is refused: its basis is a dense
// terms x K matrix, which this fit does not distribute.
#ifndef TRC_TERMMODEL_CLUSTER_FIT_H_
#define TRC_TERMMODEL_CLUSTER_FIT_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "termmodel/model/fit_options.h"
#include "termmodel/model/partition.h"
#include "termmodel/model/term_model.h"

namespace termmodel {

// An answer's bytes where they came, read in place: `holder` keeps them
// (an engine's own object) while the answer lives.
struct Answer {
  std::string_view bytes;
  std::shared_ptr<const void> holder;
  static Answer Of(std::string bytes) {
    auto held = std::make_shared<const std::string>(std::move(bytes));
    return {*held, held};
  }
};

// Runs the partition steps wherever the partitions are. A runner that cannot
// deliver (a step failed, the engine lost its way) throws RunnerFailed with
// the reason, which the fit returns as its error.
class PartitionRunner {
 public:
  virtual ~PartitionRunner() = default;
  virtual int partitions() const = 0;
  // Each partition's answer to `step`, in partition order; `shared` is sent
  // to every partition, own[p] (when `own` is not empty) to partition p.
  virtual std::vector<std::string> Query(PartitionStep step, const std::string& shared,
                                         const std::vector<std::string>& own) = 0;
  // Every partition replaced by what `step` makes of it.
  virtual void Transform(PartitionStep step, const std::string& shared,
                         const std::vector<std::string>& own) = 0;
  // `step` on partition 0 with own `first`, then on each next partition with
  // the previous one's answer; the last answer.
  virtual std::string Chain(PartitionStep step, const std::string& first) = 0;
  // The partitions' kCount answers (shared `shared`) merged by MergeCountBytes
  // in the fixed tree of MergeTree.
  virtual std::string MergedCounts(const std::string& shared) = 0;
  // Chains of steps side by side: each link (partition, own) runs `step` on
  // its partition with `shared` and its own bytes followed by the answer of
  // the link before it (nothing for the first). Several such products at
  // once, shared[i] with chains[i], in one round: for each product its
  // chains' last answers, in chain order (an empty chain's: nothing). The
  // fit adds them itself, by the fixed tree of MergeTree in chain order.
  // The links' bytes are the runner's to keep (an engine sends them as they
  // are).
  using Links = std::vector<std::vector<std::pair<int, std::string>>>;
  virtual std::vector<std::vector<Answer>> ChainEnds(PartitionStep step,
                                                     const std::vector<std::string>& shared,
                                                     std::vector<Links> chains) = 0;
  // Query with shared[i] and own[i] for each i, in one round.
  virtual std::vector<std::vector<std::string>> QueryMany(
      PartitionStep step, const std::vector<std::string>& shared,
      const std::vector<std::vector<std::string>>& own) = 0;
};

struct RunnerFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The tree the counts of n partitions merge by (and the shares of n chains
// add by): level after level, each
// merging the runs 2i and 2i + 1 of the level before (a last odd run goes up
// as it is). The pairs of each level, by the index of their runs.
std::vector<std::vector<std::pair<int, int>>> MergeTree(int n);

// The partitions in this process, their steps run one after another: for
// tests, and as the reference that a cluster's runner must agree with.
class LocalRunner final : public PartitionRunner {
 public:
  explicit LocalRunner(std::vector<Partition> partitions) : partitions_(std::move(partitions)) {}
  int partitions() const override { return static_cast<int>(partitions_.size()); }
  std::vector<std::string> Query(PartitionStep step, const std::string& shared,
                                 const std::vector<std::string>& own) override;
  void Transform(PartitionStep step, const std::string& shared,
                 const std::vector<std::string>& own) override;
  std::string Chain(PartitionStep step, const std::string& first) override;
  std::string MergedCounts(const std::string& shared) override;
  std::vector<std::vector<Answer>> ChainEnds(PartitionStep step,
                                             const std::vector<std::string>& shared,
                                             std::vector<Links> chains) override;
  std::vector<std::vector<std::string>> QueryMany(
      PartitionStep step, const std::vector<std::string>& shared,
      const std::vector<std::vector<std::string>>& own) override;

 private:
  std::vector<Partition> partitions_;
};

struct ClusterFitted {
  TermModel model;
  FitReport report;
  std::vector<double> predictions;  // the training documents' scores
  std::vector<double> labels;       // their labels, in partition order
};

// Whether the fit on partitions takes `options` (as checked already by
// CheckFitOptions): not K components.
std::expected<void, std::string> CheckClusterOptions(const FitOptions& options);

// The products' blocks: `train`'s own two (by stored entries), each summed
// along a chain of steps through the partitions it spans, which gives
// train's model to the bit on any partitions (and runs the products of a
// conjugate-gradient step on two blocks at a time); or one per partition,
// all at once, which gives the same model on any number of workers but
// train's only when the partitions are train's blocks (the sums are grouped
// otherwise, and the solver's steps go their own way within its tolerance).
enum class BlockLayout { kTrainsBlocks, kPartitions };

// Fits on the runner's partitions with `options` (its `workers` is the
// client's team for vector work). Fails as FitTermModel fails, on K
// components, and with the runner's reason.
std::expected<ClusterFitted, std::string> FitOnPartitions(
    PartitionRunner& runner, const FitOptions& options,
    BlockLayout layout = BlockLayout::kTrainsBlocks);

// The first row of each of `train`'s blocks (Products' default blocks) for
// these texts: partitions starting there give `train`'s model to the bit.
std::expected<std::vector<int64_t>, std::string> BlockStartsOf(textarena::Texts texts,
                                                               std::span<const double> labels,
                                                               const FitOptions& options);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_CLUSTER_FIT_H_

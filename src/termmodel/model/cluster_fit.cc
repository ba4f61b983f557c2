/*
 * Fits a least-squares ridge model on documents that stay in partitions, using messages to a
 * PartitionRunner for everything that touches rows. Fit fixes the row numbers from the labels, has
 * the partitions count terms, build rows and merge the columns of terms held by one document, then
 * lets the solver work through PartitionProducts and gathers scores and weights. These steps
 * depend on their order, since each Transform replaces the state that later queries read. Row
 * order is partition order throughout, and sums follow fixed chains and a fixed tree so that the
 * rounding does not depend on timing. LocalRunner plays the runner's part in one process.
 */
#include "termmodel/model/cluster_fit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "base/numtext/format_float.h"
#include "evaluation/metrics.h"
#include "termmodel/model/fit_rules.h"
#include "termmodel/model/probability.h"
#include "termmodel/ridge/block_products.h"
#include "termmodel/ridge/singletons.h"
#include "termmodel/ridge/solver.h"
#include "termmodel/termfeatures/partition_counts.h"
#include "termmodel/termfeatures/wire.h"

namespace termmodel {
namespace {

using Step = PartitionStep;
// Marks, in a map of columns, a term whose column is merged. It is compared with and never used as
// an index, so every use of a map tests for it first.
constexpr uint32_t kMerged = ridge::MergedSingletons::kMerged;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Throws because the products are called from inside the solver, whose interfaces have no way to
// return an error. FitOnPartitions turns the exception back into an error value.
[[noreturn]] void Fail(const std::string& why) { throw RunnerFailed(why); }

template <typename T>
std::span<const T> Span(const std::vector<T>& v) {
  return std::span<const T>(v);
}

// The messages of Forward, Transpose and Gram all start with these three fields. The casts fix
// their widths, so order and types here must agree with what the partitions read.
void PutSet(std::string& out, ridge::BlockRowSet set) {
  wire::Put(out, static_cast<int32_t>(set.folds));
  wire::Put(out, static_cast<int32_t>(set.excluded));
  wire::Put(out, static_cast<uint8_t>(set.only));
}

// A run of the rows of one partition in one block of the products.
struct RunOfRows {
  int partition = 0;
  int64_t begin = 0;  // the partition's own row numbers
  // One past the last row. The constructor makes no run with begin == end, so each run holds at
  // least one row.
  int64_t end = 0;
};

// The solver's products over blocks of rows held by the partitions: each
// block a chain of runs of rows through the partitions, summed in the runs'
// order where the rows lie, the blocks' shares added by the runner's fixed
// tree. With one or two blocks that is Products' sum over the same blocks
// to the bit (block 0's sum, then block 1's added entry by entry, +0 where
// it holds nothing; the dots likewise).
class PartitionProducts final : public ridge::RowProducts {
 public:
  // starts: the blocks' first rows then the rows; partitionStarts: the
  // partitions' likewise; columns: each partition's own columns.
  PartitionProducts(PartitionRunner& runner, ridge::Workers& workers, int64_t cols,
                    std::vector<int64_t> starts, std::vector<int64_t> partitionStarts,
                    std::vector<std::vector<uint32_t>> columns)
      : runner_(runner),
        workers_(workers),
        cols_(cols),
        starts_(std::move(starts)),
        partitionStarts_(std::move(partitionStarts)),
        columns_(std::move(columns)) {
    // Intersects each block with each partition. With blocks starting {0, 5, 10} and partitions
    // {0, 3, 10}, block 0 is rows 0 to 3 of partition 0 then rows 0 to 2 of partition 1, and block
    // 1 is rows 2 to 7 of partition 1, the ends not included.
    for (std::size_t b = 0; b + 1 < starts_.size(); ++b) {
      std::vector<RunOfRows> runs;
      for (std::size_t p = 0; p + 1 < partitionStarts_.size(); ++p) {
        const int64_t begin = std::max(starts_[b], partitionStarts_[p]);
        const int64_t end = std::min(starts_[b + 1], partitionStarts_[p + 1]);
        if (begin >= end) continue;
        runs.push_back(
            {static_cast<int>(p), begin - partitionStarts_[p], end - partitionStarts_[p]});
      }
      // Pushed even when the block has no rows, so that an index into runs_ is the block's number.
      // Sum and SumOf match the chains' ends to blocks by that index.
      runs_.push_back(std::move(runs));
    }
  }

  ridge::Workers& workers() const override { return workers_; }
  // Fit moves its column lists into this object, so its last step reads them back from here.
  const std::vector<std::vector<uint32_t>>& columns() const { return columns_; }
  int64_t rows() const override { return starts_.back(); }
  int64_t cols() const override { return cols_; }

  void Forward(std::span<const double> v, std::span<double> out,
               ridge::RowSet set = {}) const override {
    const ForwardCall call{v, out, set};
    ForwardMany(std::span<const ForwardCall>(&call, 1));
  }

  // Sends all the calls in one QueryMany. What is the same for every partition goes in shared, and
  // what differs, v at the partition's columns, goes in own.
  void ForwardMany(std::span<const ForwardCall> calls) const override {
    std::vector<std::string> shared;
    std::vector<std::vector<std::string>> own;
    for (const ForwardCall& call : calls) {
      shared.emplace_back();
      PutSet(shared.back(), ridge::BlockRowSetOf(call.set));
      own.emplace_back();
      for (std::size_t p = 0; p < columns_.size(); ++p) own.back().push_back(At(call.v, p));
    }
    const auto answers = runner_.QueryMany(Step::kForward, shared, own);
    if (answers.size() != calls.size()) Fail("a product gave no answer");
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::span<double> out = calls[i].out;
      if (static_cast<int>(answers[i].size()) != runner_.partitions()) {
        Fail("a partition gave no answer");
      }
      // The next free place in out. Answers are laid end to end in partition order, which is the
      // order the rows are numbered in.
      std::size_t r = 0;
      for (const std::string& answer : answers[i]) {
        wire::Reader in(answer);
        const auto mine = in.GetArray<double>();
        // Tested before the copy, so r never passes out.size() and the subtraction cannot wrap
        // round.
        if (!in.done() || mine.size() > out.size() - r) {
          Fail("a partition answered the product with bytes it should not");
        }
        std::copy(mine.begin(), mine.end(), out.begin() + static_cast<std::ptrdiff_t>(r));
        r += mine.size();
      }
      // The lengths must add up to out exactly, or its tail would keep whatever the caller had
      // there.
      if (r != out.size()) Fail("a partition lost documents");
    }
  }

  // Sends each run its own stretch of z and adds the blocks' shares with Sum. The dots that Sum
  // returns have no use here.
  void Transpose(std::span<const double> z, std::span<double> out, ridge::RowSet set = {},
                 bool squared = false) const override {
    std::string shared;
    PutSet(shared, ridge::BlockRowSetOf(set));
    wire::Put(shared, static_cast<uint8_t>(squared));
    const auto ends = runner_.ChainEnds(Step::kTranspose, {shared}, {Chains({}, z)});
    if (ends.size() != 1) Fail("a product gave no answer");
    Sum(ends[0], out);
  }

  double Gram(std::span<const double> v, std::span<double> out,
              ridge::RowSet set = {}) const override {
    GramCall call{v, out, set};
    GramMany(std::span<GramCall>(&call, 1));
    return call.dots;
  }

  // Each call gets its own chains over all the blocks, and all calls go out in one ChainEnds. Each
  // call's result is written to its out and its dots to the call itself, where Gram picks them up.
  void GramMany(std::span<GramCall> calls) const override {
    std::vector<std::string> shared;
    std::vector<PartitionRunner::Links> chains;
    for (const GramCall& call : calls) {
      shared.emplace_back();
      PutSet(shared.back(), ridge::BlockRowSetOf(call.set));
      chains.push_back(Chains(call.v, {}));
    }
    const auto ends = runner_.ChainEnds(Step::kGram, shared, std::move(chains));
    if (ends.size() != calls.size()) Fail("a product gave no answer");
    // Products adds the blocks' dots to 0 in block order.
    for (std::size_t i = 0; i < calls.size(); ++i) calls[i].dots = 0.0 + Sum(ends[i], calls[i].out);
  }

 private:
  // v at partition p's columns, as it is sent (wire::PutArray's layout),
  // appended to out in one pass.
  void PutAt(std::string& out, std::span<const double> v, std::size_t p) const {
    const std::vector<uint32_t>& cols = columns_[p];
    wire::Put(out, static_cast<uint64_t>(cols.size()));
    const std::size_t at = out.size();
    // Keeps the bytes already in out and spares filling the new ones with zeros first, so the
    // callback has to write every byte from `at` to the end.
    out.resize_and_overwrite(at + cols.size() * sizeof(double), [&](char* data, std::size_t n) {
      char* to = data + at;
      for (const uint32_t c : cols) {
        // Copied as bytes because the place in the string need not be aligned for a double.
        std::memcpy(to, &v[c], sizeof(double));
        to += sizeof(double);
      }
      return n;
    });
  }

  std::string At(std::span<const double> v, std::size_t p) const {
    std::string out;
    out.reserve(sizeof(uint64_t) + columns_[p].size() * sizeof(double));
    PutAt(out, v, p);
    return out;
  }

  // What each run of each block is sent of its own: its rows, and v at the
  // partition's columns or z at the run's rows.
  PartitionRunner::Links Chains(std::span<const double> v, std::span<const double> z) const {
    // An empty z means that v is to be sent, so a caller passes one of the two and leaves the
    // other empty.
    PartitionRunner::Links chains;
    for (const std::vector<RunOfRows>& runs : runs_) {
      std::vector<std::pair<int, std::string>> chain;
      for (const RunOfRows& run : runs) {
        const auto p = static_cast<std::size_t>(run.partition);
        std::string own;
        // The two row bounds and the array's length take 8 bytes each and the flag 1. A partition
        // with 10 columns that is sent v thus reserves 24 + 1 + 80 = 105 bytes.
        own.reserve(
            3 * sizeof(uint64_t) + sizeof(uint8_t) +
            (z.empty() ? columns_[p].size() : static_cast<std::size_t>(run.end - run.begin)) *
                sizeof(double));
        wire::Put(own, run.begin);
        wire::Put(own, run.end);
        if (z.empty()) {
          PutAt(own, v, p);
        } else {
          // Runs count from their partition's first row, while z covers all rows. For a partition
          // starting at row 3, a run of rows 2 to 7 reads z from 5 up to 10.
          const auto first = static_cast<std::size_t>(partitionStarts_[p] + run.begin);
          wire::PutArray(own, z.subspan(first, static_cast<std::size_t>(run.end - run.begin)));
        }
        // Tells the partition whether it ends the chain. The addresses are comparable because run
        // is a reference into runs; a copy would never match.
        wire::Put(own, static_cast<uint8_t>(&run == &runs.back()));
        chain.emplace_back(run.partition, std::move(own));
      }
      // A block without rows adds an empty chain, so that the ends come back one per block, as Sum
      // requires.
      chains.push_back(std::move(chain));
    }
    return chains;
  }

  // The blocks' shares added into out as Products adds its blocks, by the
  // fixed tree of MergeTree in block order (0 where no block holds
  // anything); their dots likewise. On whole vectors over the columns: a
  // column a share does not hold is +0 there, so each addition is that of
  // Products' blocks (a value + 0 where one block holds nothing).
  double Sum(const std::vector<Answer>& ends, std::span<double> out) const {
    std::fill(out.begin(), out.end(), 0.0);
    if (ends.size() != runs_.size()) Fail("a product gave no answer");
    if (ends.empty()) return 0;
    // The tree: the chains' ends, then a node for each pair of each level.
    std::vector<std::pair<int, int>> nodes(ends.size(), {-1, -1});
    std::vector<int> level(ends.size());
    for (std::size_t i = 0; i < ends.size(); ++i) level[i] = static_cast<int>(i);
    // Turns MergeTree's positions within a level into node numbers. For three blocks the leaves
    // are 0, 1 and 2; the first level makes node 3 from (0, 1) and leaves {3, 2}, and the second
    // makes node 4 from (3, 2), the root.
    for (const auto& pairs : MergeTree(static_cast<int>(ends.size()))) {
      std::vector<int> next;
      for (const auto& [a, b] : pairs) {
        nodes.emplace_back(level[static_cast<std::size_t>(a)], level[static_cast<std::size_t>(b)]);
        next.push_back(static_cast<int>(nodes.size()) - 1);
      }
      // The last node of an odd level goes up unpaired, at the position where MergeTree's next
      // level expects it.
      if (level.size() % 2 == 1) next.push_back(level.back());
      level = std::move(next);
    }
    // One node is left, the root. With a single block it is leaf 0, and no addition takes place.
    return SumOf(nodes, level[0], ends, out, spare_, 0);
  }

  // The sum of the tree under `node` into out (zeros on entry); its dots.
  double SumOf(const std::vector<std::pair<int, int>>& nodes, int node,
               const std::vector<Answer>& ends, std::span<double> out,
               std::vector<std::vector<double>>& spare, std::size_t depth) const {
    const auto [left, right] = nodes[static_cast<std::size_t>(node)];
    // Leaves keep the pair (-1, -1), and their node number is the block's number.
    if (left < 0) {
      const auto block = static_cast<std::size_t>(node);
      // A block without rows has no last partition to name. The 0 passed then is not looked at,
      // because Put returns on an empty share before it uses p.
      return Put(ends[block].bytes, runs_[block].empty() ? 0 : runs_[block].back().partition, out);
    }
    // The left side is summed straight into out, and only the right side needs a vector of its
    // own, so one spare vector per depth is enough.
    const double dots = SumOf(nodes, left, ends, out, spare, depth + 1);
    if (spare.size() <= depth) spare.resize(depth + 1);
    // This reference must survive the call for the right side, which would break if spare grew
    // there. It does not: the left side is summed first and is at least as deep, since MergeTree
    // carries up only the last node, so spare already has every depth the right side uses.
    std::vector<double>& other = spare[depth];
    // Put writes only the columns a share holds, so values left from an earlier product must be
    // cleared. The capacity is kept.
    other.assign(out.size(), 0.0);
    const double otherDots = SumOf(nodes, right, ends, other, spare, depth + 1);
    // Runs over all columns, zeros included, because adding +0 is not always without effect: -0 +
    // 0 gives +0, so skipping the empty entries could change the sign of a zero.
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = out[c] + other[c];
    return dots + otherDots;
  }

  // A share put into out (zeros on entry) at its columns (partition p's own
  // when it says kOwnColumns: p ran the last run of its block); its dots (an
  // empty share: nothing, 0). Read in place, an entry at a time.
  double Put(std::string_view share, int p, std::span<double> out) const {
    if (share.empty()) return 0;
    wire::Reader in(share);
    const std::vector<uint32_t>& own = columns_[static_cast<std::size_t>(p)];
    std::string_view cols;
    // The first eight bytes are either the mark kOwnColumns or the start of an array of columns. A
    // second reader looks at them so that `in` is still at the start when it has to read the array
    // whole.
    wire::Reader peek(share);
    const bool ownColumns = peek.Get<uint64_t>() == kOwnColumns;
    if (ownColumns) {
      in.Get<uint64_t>();
    } else {
      cols = in.GetArrayBytes<uint32_t>();
    }
    const std::string_view values = in.GetArrayBytes<double>();
    const auto dots = in.Get<double>();
    const std::size_t n = values.size() / sizeof(double);
    // The loop below indexes the columns by the position of a value, so both lists must have the
    // same length before it starts.
    if (!in.done() || (ownColumns ? own.size() : cols.size() / sizeof(uint32_t)) != n) {
      Fail("a partition answered the product with bytes it should not");
    }
    for (std::size_t i = 0; i < n; ++i) {
      uint32_t c = 0;
      if (ownColumns) {
        c = own[i];
      } else {
        std::memcpy(&c, cols.data() + i * sizeof(uint32_t), sizeof c);
      }
      // Also covers the partition's own columns, so no share can write outside out.
      if (c >= out.size()) Fail("a partition answered the product with bytes it should not");
      // Stored, not added: the columns the share leaves out keep the zero they had on entry.
      std::memcpy(&out[c], values.data() + i * sizeof(double), sizeof(double));
    }
    return dots;
  }

  // Held by reference like the workers, so both must outlive the products.
  PartitionRunner& runner_;
  ridge::Workers& workers_;
  int64_t cols_;
  std::vector<int64_t> starts_;
  std::vector<int64_t> partitionStarts_;
  // The order within each list is the order in which v's entries are sent and in which shares
  // marked kOwnColumns are read back, so it has to be the partition's own order.
  std::vector<std::vector<uint32_t>> columns_;
  std::vector<std::vector<RunOfRows>> runs_;
  // The vectors of Sum's tree, one a level, kept from product to product.
  mutable std::vector<std::vector<double>> spare_;
};

// The answers of a step for every partition, which must be there.
std::vector<std::string> Ask(PartitionRunner& runner, Step step, const std::string& shared,
                             const std::vector<std::string>& own = {}) {
  std::vector<std::string> answers = runner.Query(step, shared, own);
  // Callers give the answer at position p to partition p. A missing one would shift the rows of
  // all partitions after it.
  if (static_cast<int>(answers.size()) != runner.partitions()) Fail("a partition gave no answer");
  return answers;
}

std::expected<ClusterFitted, std::string> Fit(PartitionRunner& runner, const FitOptions& options,
                                              BlockLayout layout) {
  if (auto checked = CheckFitOptions(options); !checked) return std::unexpected(checked.error());
  if (options.components != 0) {
    return std::unexpected(
        std::string("the fit on a cluster is on all terms: components are fitted on one machine"));
  }
  const int parts = runner.partitions();
  if (parts == 0) return std::unexpected(std::string("there is no text to learn from"));
  FitReport report;
  report.normalise = options.normalise;
  report.ngramsChosen = options.ngrams == 0;
  report.ngrams = options.ngrams == 0 ? kAutoNgrams : options.ngrams;
  report.componentsAsked = 0;
  report.lossAsked = options.loss;
  report.loss = Loss::kSquared;
  auto start = std::chrono::steady_clock::now();

  // The labels, and where each partition's rows start.
  std::vector<double> labels;
  std::vector<int64_t> starts{0};
  // The order of the answers fixes the row numbers for the whole fit. Partitions with 3 and 7
  // labels give starts {0, 3, 10}: one entry per partition, then the number of rows.
  for (const std::string& answer : Ask(runner, Step::kLabels, {})) {
    wire::Reader in(answer);
    const auto mine = in.GetArray<double>();
    if (!in.done()) Fail("a partition answered with bytes it should not");
    labels.insert(labels.end(), mine.begin(), mine.end());
    starts.push_back(static_cast<int64_t>(labels.size()));
  }
  const auto n = static_cast<int64_t>(labels.size());
  if (n == 0) return std::unexpected(std::string("there is no text to learn from"));
  for (const double y : labels) {
    if (!std::isfinite(y)) return std::unexpected(std::string("a label is not a finite number"));
  }
  report.documents = n;

  // 1. The vocabulary from the merged counts.
  std::string shared;
  wire::Put(shared, static_cast<int32_t>(report.ngrams));
  auto counts = termfeatures::DecodeCounts(runner.MergedCounts(shared));
  if (!counts) return std::unexpected(counts.error());
  auto counted = termfeatures::VocabularyOfCounts(
      std::move(*counts),
      {.ngrams = report.ngrams, .normalise = options.normalise, .pairMinDf = PairMinDf(options)});
  if (!counted) return std::unexpected(counted.error());
  termfeatures::Vocabulary vocabulary = std::move(counted->vocabulary);
  report.words = vocabulary.words();
  report.pairs = vocabulary.pairs();
  report.distinctPairs = counted->distinctPairs;

  // 2. The rows.
  {
    std::vector<std::string> own;
    for (int p = 0; p < parts; ++p) {
      std::string first;
      wire::Put(first, starts[static_cast<std::size_t>(p)]);
      own.push_back(std::move(first));
    }
    // Needs the finished vocabulary, and must come before kHolders, which asks about the rows made
    // here. Each partition is also told the number of its first row among all rows.
    runner.Transform(Step::kRows, EncodeVocabulary(vocabulary), own);
  }
  // Not needed until the model scores.
  vocabulary.DropPairTable();

  // 3. The rows holding each term; the merge and the new numbers.
  const auto m = static_cast<std::size_t>(vocabulary.size());
  std::vector<uint32_t> holders(m, 0);
  // Each partition's own columns, and its stored entries.
  std::vector<std::vector<uint32_t>> columns;
  std::vector<int64_t> entriesBefore{0};
  // Refreshes columns and entriesBefore from the partitions. It runs once on the terms' columns
  // and again after kMerge, since both the numbers and the entries may have changed; `size` is the
  // number of columns at that point.
  const auto askColumns = [&](std::size_t size, const auto& held) {
    columns.clear();
    entriesBefore.assign(1, 0);
    for (const std::string& answer : Ask(runner, Step::kHolders, {})) {
      wire::Reader in(answer);
      auto cols = in.GetArray<uint32_t>();
      const auto rows = in.GetArray<uint32_t>();
      const auto entries = in.Get<int64_t>();
      // Rejecting any column at or past size here is what lets `held` and the later loops index by
      // column without a test of their own.
      if (!in.done() || cols.size() != rows.size() || entries < 0 ||
          std::any_of(cols.begin(), cols.end(), [&](uint32_t c) { return c >= size; })) {
        Fail("a partition answered with bad counts");
      }
      held(cols, rows);
      columns.push_back(std::move(cols));
      entriesBefore.push_back(entriesBefore.back() + entries);
    }
  };
  // The counts are added over partitions before any term is judged. A term in one row of each of
  // two partitions gets 2 and is not merged, although each partition alone sees it once.
  askColumns(m, [&](const std::vector<uint32_t>& cols, const std::vector<uint32_t>& rows) {
    for (std::size_t i = 0; i < cols.size(); ++i) holders[cols[i]] += rows[i];
  });
  report.nonZeros = entriesBefore.back();
  // Describes the matrix before the merge, like nonZeros. With 10 documents and 50 entries it is
  // 11 * 8 + 50 * 12 = 688.
  report.matrixBytes = (n + 1) * 8 + report.nonZeros * 12;
  // An exact comparison; labels[0] exists because n == 0 has already returned. When it holds, the
  // merge and the solver are both skipped and the columns stay the terms.
  const bool constant =
      std::all_of(labels.begin(), labels.end(), [&](double y) { return y == labels[0]; });
  // The columns before renumbering of those after it (kMerged for a merged
  // one); the columns after it.
  std::vector<uint32_t> originalOf;
  int64_t cols = static_cast<int64_t>(m);
  if (!constant) {
    // As MergedSingletons::Merge numbers them: the kept columns in order,
    // then one per merging row in row order.
    std::vector<uint32_t> to(m);
    uint32_t kept = 0;
    // With holders {3, 1, 2, 1}, to becomes {0, kMerged, 1, kMerged} and kept is 2.
    for (std::size_t j = 0; j < m; ++j) to[j] = holders[j] == 1 ? kMerged : kept++;
    // The map at each partition's columns.
    const auto mapAt = [&](std::size_t p) {
      // Reads `to` as it stands at the call. The calls for kMergedRows send the provisional
      // numbers, and those for kMerge the final ones, after the renumbering.
      std::vector<uint32_t> mine;
      mine.reserve(columns[p].size());
      for (const uint32_t c : columns[p]) mine.push_back(to[c]);
      std::string bytes;
      wire::PutArray(bytes, Span(mine));
      return bytes;
    };
    std::vector<std::string> maps;
    for (int p = 0; p < parts; ++p) maps.push_back(mapAt(static_cast<std::size_t>(p)));
    // Running totals of the rows that get a merged column, so that each partition knows which of
    // the columns after the kept ones are its own.
    std::vector<int64_t> mergedBefore{0};
    for (const std::string& answer : Ask(runner, Step::kMergedRows, {}, maps)) {
      wire::Reader in(answer);
      const auto rows = in.Get<int64_t>();
      if (!in.done() || rows < 0) Fail("a partition answered with bad counts");
      mergedBefore.push_back(mergedBefore.back() + rows);
    }
    cols = kept + mergedBefore.back();
    // Then by falling count (RenumberByCount): a merged column's count is 1.
    std::vector<uint32_t> count(static_cast<std::size_t>(cols), 1);
    for (std::size_t j = 0; j < m; ++j) {
      if (to[j] != kMerged) count[to[j]] = holders[j];
    }
    const std::vector<uint32_t> order = ColumnsByFallingCount(count);
    std::vector<uint32_t> renumbered(order.size());
    // order lists old numbers by new place, and this turns it round. Counts {2, 5, 3, 1} give
    // order {1, 2, 0, 3} and renumbered {2, 0, 1, 3}.
    for (std::size_t j = 0; j < order.size(); ++j) renumbered[order[j]] = static_cast<uint32_t>(j);
    originalOf.assign(static_cast<std::size_t>(cols), kMerged);
    for (std::size_t j = 0; j < m; ++j) {
      if (to[j] == kMerged) continue;
      to[j] = renumbered[to[j]];
      originalOf[to[j]] = static_cast<uint32_t>(j);
    }
    std::string shared;
    wire::Put(shared, cols);
    std::vector<std::string> own;
    for (int p = 0; p < parts; ++p) {
      std::vector<uint32_t> mine;
      // Merged columns were numbered from kept on, in row order. With kept = 2 and mergedBefore
      // {0, 1, 3}, partition 1 is sent the new numbers of columns 3 and 4.
      for (int64_t k = mergedBefore[static_cast<std::size_t>(p)];
           k < mergedBefore[static_cast<std::size_t>(p) + 1]; ++k) {
        mine.push_back(renumbered[static_cast<std::size_t>(kept + k)]);
      }
      std::string bytes = mapAt(static_cast<std::size_t>(p));
      wire::PutArray(bytes, Span(mine));
      own.push_back(std::move(bytes));
    }
    runner.Transform(Step::kMerge, shared, own);
    // The old column lists served to build the maps and are out of date once kMerge has run. The
    // counts of rows are not needed again, so the callback does nothing.
    askColumns(static_cast<std::size_t>(cols), [](const auto&, const auto&) {});
  }
  holders = {};
  // The products' blocks: train's own (Products' split by stored entries),
  // or one per partition.
  std::vector<int64_t> blockStarts{0};
  if (layout == BlockLayout::kPartitions || constant) {
    blockStarts = starts;
  } else {
    const int64_t entries = entriesBefore.back();
    const int blocks = ridge::kDefaultBlocks;
    // The target is entries * b / blocks rounded down, computed without forming entries * b, which
    // could overflow. With 103 entries, 4 blocks and b = 3 it is 25 * 3 + 3 * 3 / 4 = 77.
    for (int b = 1; b < blocks; ++b) {
      // As Products: the first row whose entries begin at or after b/blocks
      // of all entries.
      const int64_t target = entries / blocks * b + entries % blocks * b / blocks;
      std::vector<std::string> own;
      for (int p = 0; p < parts; ++p) {
        std::string mine;
        // The target counted from the partition's own first entry. It is negative where the
        // partition begins after the target.
        wire::Put(mine, target - entriesBefore[static_cast<std::size_t>(p)]);
        own.push_back(std::move(mine));
      }
      // Stands if no partition has such a row; the blocks from there on are then empty.
      int64_t row = n;
      const std::vector<std::string> answers = Ask(runner, Step::kRowAt, {}, own);
      for (int p = 0; p < parts; ++p) {
        wire::Reader in(answers[static_cast<std::size_t>(p)]);
        const auto r = in.Get<int64_t>();
        const int64_t rows =
            starts[static_cast<std::size_t>(p) + 1] - starts[static_cast<std::size_t>(p)];
        if (!in.done() || r < 0 || r > rows) Fail("a partition answered with a bad row");
        // An answer equal to the partition's number of rows means that no row of it qualifies. The
        // first partition that has one decides, as the rows run in partition order.
        if (r < rows) {
          row = starts[static_cast<std::size_t>(p)] + r;
          break;
        }
      }
      // Keeps the starts from falling, so that no block ends before it begins.
      blockStarts.push_back(std::max(blockStarts.back(), row));
    }
    blockStarts.push_back(n);
  }
  report.featureSeconds = SecondsSince(start);

  // 4. λ and the final fit.
  ridge::Workers workers(std::max(1, options.workers));
  // Built for constant labels too, because the last step reads the column lists from it. The local
  // `columns` is moved from and must not be used below.
  const PartitionProducts products(runner, workers, cols, blockStarts, starts, std::move(columns));
  std::vector<double> weights(static_cast<std::size_t>(cols), 0.0);
  double bias = 0;
  if (constant) {
    report.notes.push_back("every label is " + numtext::FormatShortest(labels[0]) +
                           ": the model is that constant");
    report.lambda = options.lambda.value_or(0);
    bias = labels[0];
  } else {
    start = std::chrono::steady_clock::now();
    const int folds = static_cast<int>(std::min<int64_t>(options.folds, n));
    std::vector<double> grid;
    ridge::Beyond beyond;
    std::vector<double> warmStart;
    if (options.lambda) {
      grid = {*options.lambda};
    } else {
      std::string zero;
      wire::Put(zero, 0.0);
      // One running sum is handed from partition to partition instead of adding up partial sums,
      // so the order of the additions, and with it the rounding, does not depend on where the rows
      // are divided.
      const std::string answer = runner.Chain(Step::kSquares, zero);  // the reader views it
      wire::Reader in(answer);
      const auto squares = in.Get<double>();
      if (!in.done()) Fail("a partition answered with a bad sum");
      const double scale = GridScale(squares, n);
      grid = ridge::LambdaGrid(scale, options.grid);
      beyond = ridge::LambdaGridBeyond(scale, options.grid);
    }
    if (folds >= 2) {
      // Beside the curve this returns held-out scores, which the probability map is fitted on, and
      // a start that the final solve continues from.
      const ridge::LambdaChoice choice =
          ridge::CrossValidateTerms(products, labels, folds, grid, ridge::kCvTolerance, {}, beyond);
      report.folds = folds;
      report.curve = choice.curve;
      report.chosen = choice.chosen;
      report.edge = choice.edge;
      if (evaluation::AllBinary(labels)) report.probability = FitPlatt(choice.heldOut, labels);
      report.cvR2 = choice.curve[choice.chosen].r2;
      report.cvAuc = choice.curve[choice.chosen].auc;
      warmStart = choice.start;
    } else {
      report.notes.push_back("too few documents to cross-validate: lambda " +
                             numtext::FormatShortest(grid.front()) + " taken as is");
    }
    // Without cross-validation there is no curve, and the first value of the grid is used: the
    // given lambda if there is one.
    report.lambda = report.curve.empty() ? grid.front() : report.curve[report.chosen].lambda;
    report.lambdaChosen = !options.lambda && folds >= 2;
    report.lambdaSeconds = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    ridge::Solution solution =
        ridge::RidgeProblem(products, labels).SolveExactly(report.lambda, warmStart);
    report.iterations = solution.iterations;
    report.residualRatio = solution.residualRatio;
    weights = std::move(solution.weights);
    bias = solution.bias;
    report.fitSeconds = SecondsSince(start);
  }

  // 5. The scores and the weights of the merged terms; the model.
  std::string finish;
  wire::Put(finish, bias);
  std::vector<std::string> finishOwn;
  // Each partition gets the weights in the order of its own columns, with each column's number
  // before the renumbering. For constant labels originalOf is empty, and so is the second array.
  for (const std::vector<uint32_t>& mine : products.columns()) {
    std::vector<double> w;
    std::vector<uint32_t> before;
    w.reserve(mine.size());
    for (const uint32_t c : mine) {
      w.push_back(weights[c]);
      if (!originalOf.empty()) before.push_back(originalOf[c]);
    }
    std::string bytes;
    wire::PutArray(bytes, Span(w));
    wire::PutArray(bytes, Span(before));
    finishOwn.push_back(std::move(bytes));
  }
  // Slot 0 is the bias and term j is at j + 1, hence the + 1 at every write below.
  std::vector<double> theta(m + 1, 0.0);
  theta[0] = bias;
  if (constant) {
    // Nothing was renumbered here, so column j is still term j.
    for (std::size_t j = 0; j < m; ++j) theta[j + 1] = weights[j];
  } else {
    for (std::size_t c = 0; c < originalOf.size(); ++c) {
      // Fills in the terms that kept a column. The slots of merged terms stay 0 until the
      // partitions' answers supply them.
      if (originalOf[c] != kMerged) theta[originalOf[c] + 1] = weights[c];
    }
  }
  std::vector<double> predictions;
  predictions.reserve(static_cast<std::size_t>(n));
  for (const std::string& answer : Ask(runner, Step::kFinish, finish, finishOwn)) {
    wire::Reader in(answer);
    const auto scores = in.GetArray<double>();
    const auto singleCols = in.GetArray<uint32_t>();
    const auto singleWeights = in.GetArray<double>();
    if (!in.done() || singleCols.size() != singleWeights.size()) {
      Fail("a partition answered with bad scores");
    }
    predictions.insert(predictions.end(), scores.begin(), scores.end());
    for (std::size_t i = 0; i < singleCols.size(); ++i) {
      if (singleCols[i] >= m) Fail("a partition answered with bad scores");
      // A merged term is held by a single document, so its weight comes from the one partition
      // with that document and no two answers compete for a slot.
      theta[singleCols[i] + 1] = singleWeights[i];
    }
  }
  if (static_cast<int64_t>(predictions.size()) != n) Fail("a partition lost documents");
  // Must come before the vocabulary moves into the model, which needs the pairs to score and for
  // which DropPairTable had let them go.
  vocabulary.IndexPairs();
  auto model =
      TermModel::FromParts(std::move(vocabulary), 0, std::move(theta), {}, {}, report.lambda);
  if (!model) return std::unexpected(model.error());
  model->SetLoss(Loss::kSquared, report.probability);
  // Read back from the model, so that the report shows the map the model really holds.
  report.probability = model->probabilityMap();
  if (auto figures = evaluation::Regression(labels, predictions)) report.trainR2 = figures->r2;
  if (evaluation::AllBinary(labels)) {
    if (auto figures = evaluation::Binary(labels, predictions)) report.trainAuc = figures->auc;
  }
  return ClusterFitted{std::move(*model), std::move(report), std::move(predictions),
                       std::move(labels)};
}

}  // namespace

std::expected<void, std::string> CheckClusterOptions(const FitOptions& options) {
  if (options.components != 0) {
    return std::unexpected(
        std::string("the fit on a cluster is on all terms: components are fitted on one machine"));
  }
  if (options.loss != Loss::kSquared) {
    return std::unexpected(std::string(
        "the fit on a cluster minimises the squared loss: the logistic loss is fitted on one "
        "machine"));
  }
  if (!options.weights.empty() || options.classWeight != ClassWeight::kNone) {
    return std::unexpected(std::string(
        "the fit on a cluster weighs every document alike: weighted documents (sample_weight, "
        "class_weight) are fitted on one machine"));
  }
  return {};
}

// Pairs neighbours level by level; the numbers are positions within a level, not original indexes.
// For n = 5 the levels are {(0, 1), (2, 3)}, {(0, 1)} and {(0, 1)}, as 5 runs become 3, then 2,
// then 1. An n of 0 or 1 gives no level.
std::vector<std::vector<std::pair<int, int>>> MergeTree(int n) {
  std::vector<std::vector<std::pair<int, int>>> levels;
  for (int runs = n; runs > 1; runs = (runs + 1) / 2) {
    std::vector<std::pair<int, int>> level;
    for (int i = 0; i + 1 < runs; i += 2) level.emplace_back(i, i + 1);
    levels.push_back(std::move(level));
  }
  return levels;
}

std::vector<std::string> LocalRunner::Query(PartitionStep step, const std::string& shared,
                                            const std::vector<std::string>& own) {
  std::vector<std::string> out;
  for (std::size_t p = 0; p < partitions_.size(); ++p) {
    // An empty own stands for nothing to send to any partition; otherwise it must have one entry
    // per partition.
    auto answer = QueryPartition(step, partitions_[p], shared, own.empty() ? "" : own[p]);
    if (!answer) Fail(answer.error());
    out.push_back(std::move(*answer));
  }
  return out;
}

void LocalRunner::Transform(PartitionStep step, const std::string& shared,
                            const std::vector<std::string>& own) {
  for (std::size_t p = 0; p < partitions_.size(); ++p) {
    auto next = TransformPartition(step, partitions_[p], shared, own.empty() ? "" : own[p]);
    if (!next) Fail(next.error());
    // Replaced one at a time, so a failure at one partition leaves those before it in their new
    // state.
    partitions_[p] = std::move(*next);
  }
}

// Each partition's answer is the next one's input. Without partitions, first comes back unchanged.
std::string LocalRunner::Chain(PartitionStep step, const std::string& first) {
  std::string carried = first;
  for (const Partition& partition : partitions_) {
    auto answer = QueryPartition(step, partition, "", carried);
    if (!answer) Fail(answer.error());
    carried = std::move(*answer);
  }
  return carried;
}

std::vector<std::vector<Answer>> LocalRunner::ChainEnds(PartitionStep step,
                                                        const std::vector<std::string>& shared,
                                                        std::vector<Links> chains) {
  std::vector<std::vector<Answer>> ends;
  for (std::size_t i = 0; i < chains.size(); ++i) {
    ends.emplace_back();
    for (const auto& chain : chains[i]) {
      std::string carried;
      // The bytes carried so far are appended to the run's own message, and the first run gets
      // none. A chain without runs ends in an empty answer, which PartitionProducts takes as a
      // share of nothing.
      for (const auto& [p, own] : chain) {
        auto answer = QueryPartition(step, partitions_[static_cast<std::size_t>(p)], shared[i],
                                     own + carried);
        if (!answer) Fail(answer.error());
        carried = std::move(*answer);
      }
      ends.back().push_back(Answer::Of(std::move(carried)));
    }
  }
  return ends;
}

std::vector<std::vector<std::string>> LocalRunner::QueryMany(
    PartitionStep step, const std::vector<std::string>& shared,
    const std::vector<std::vector<std::string>>& own) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < shared.size(); ++i) out.push_back(Query(step, shared[i], own[i]));
  return out;
}

std::string LocalRunner::MergedCounts(const std::string& shared) {
  std::vector<std::string> runs = Query(PartitionStep::kCount, shared, {});
  for (const auto& level : MergeTree(static_cast<int>(runs.size()))) {
    std::vector<std::string> next;
    for (const auto& [a, b] : level) {
      auto merged =
          MergeCountBytes(runs[static_cast<std::size_t>(a)], runs[static_cast<std::size_t>(b)]);
      if (!merged) Fail(merged.error());
      next.push_back(std::move(*merged));
    }
    // The last of an odd number of runs is in no pair, so it can be moved up whole and keeps its
    // place after the others.
    if (runs.size() % 2 == 1) next.push_back(std::move(runs.back()));
    runs = std::move(next);
  }
  // With no partitions the caller still gets bytes that decode, those of empty counts.
  return runs.empty() ? termfeatures::EncodeCounts({}) : runs[0];
}

std::expected<ClusterFitted, std::string> FitOnPartitions(PartitionRunner& runner,
                                                          const FitOptions& options,
                                                          BlockLayout layout) {
  try {
    // Only RunnerFailed becomes an error value; any other exception goes on to the caller.
    return Fit(runner, options, layout);
  } catch (const RunnerFailed& failed) {
    return std::unexpected(std::string(failed.what()));
  }
}

std::expected<std::vector<int64_t>, std::string> BlockStartsOf(textarena::Texts texts,
                                                               std::span<const double> labels,
                                                               const FitOptions& options) {
  auto features = termfeatures::FitFeatures(
      texts, {.ngrams = options.ngrams == 0 ? kAutoNgrams : options.ngrams,
              .normalise = options.normalise,
              .pairMinDf = PairMinDf(options)});
  if (!features) return std::unexpected(features.error());
  const bool constant =
      std::all_of(labels.begin(), labels.end(), [&](double y) { return y == labels[0]; });
  // Follows Fit, which merges only when the labels differ. The blocks are split by stored entries,
  // so the merge has to come before Products is built.
  if (!constant && options.components == 0) ridge::MergedSingletons::Merge(features->matrix);
  ridge::Workers workers(1);
  const ridge::Products products(features->matrix, workers);
  std::vector<int64_t> starts = products.blockStarts();
  // Drops the closing number of rows, which leaves just the first row of each block.
  starts.pop_back();
  return starts;
}

}  // namespace termmodel

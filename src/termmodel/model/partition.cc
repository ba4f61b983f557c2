/*
 * Carries out the steps of a model fit that touch one partition of the training corpus, with
 * requests and answers passed as bytes. A partition begins as labels and texts; TransformPartition
 * turns the texts into sparse rows and may then merge singleton columns, building a new partition
 * each time, while QueryPartition answers questions without changing it. The matrix uses the
 * partition's own column numbers, and the ascending list `distinct` maps them to the corpus's. The
 * two large products can be split into runs of rows, each run taking up the sums left by the one
 * before. Working buffers are kept per thread and shared between calls.
 */
#include "termmodel/model/partition.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <span>
#include <utility>

#include "base/trainingfile/labelled_texts.h"
#include "modelfile/container.h"
#include "termmodel/ridge/block_products.h"
#include "termmodel/termfeatures/partition_counts.h"
#include "termmodel/termfeatures/wire.h"

namespace termmodel {
namespace {

using Kept = ridge::MergedSingletons;

std::string Refused(std::string_view what) {
  return "a partition step was sent " + std::string(what) + " it cannot read";
}

template <typename T>
std::span<const T> Span(const std::vector<T>& v) {
  return std::span<const T>(v);
}

// x by its own columns: the columns `global` numbers (ascending) that hold
// an entry, renumbered 0, 1, ... in that order; the corpus's numbers of
// them.
std::vector<uint32_t> OwnColumns(termfeatures::CsrMatrix& x, std::span<const uint32_t> global) {
  // First a mark for each column that holds an entry, then its new number. With global {2, 4, 7,
  // 9, 12} and entries in columns 1 and 3, the result is {4, 9}, the entries move to columns 0 and
  // 1, and cols becomes 2. New numbers rise with the old ones, so the order of entries within a
  // row is kept.
  std::vector<uint32_t> local(static_cast<std::size_t>(x.cols), 0);
  for (const uint32_t c : x.col) local[c] = 1;
  std::vector<uint32_t> out;
  for (std::size_t j = 0; j < local.size(); ++j) {
    if (local[j] == 0) continue;
    local[j] = static_cast<uint32_t>(out.size());
    out.push_back(global[j]);
  }
  for (uint32_t& c : x.col) c = local[c];
  x.cols = static_cast<int64_t>(out.size());
  return out;
}

// The block only borrows the partition's arrays, so it must not outlive p. Its rows are numbered
// from p.firstRow rather than from zero.
ridge::RowBlock BlockOf(const Partition& p) {
  return {std::span<const int64_t>(p.x.rowStart.data(), p.x.rowStart.size()),
          std::span<const uint32_t>(p.x.col.data(), p.x.col.size()),
          std::span<const double>(p.x.value.data(), p.x.value.size()), p.firstRow};
}

// The reads follow the sender's field order. Nothing is checked here: the caller has to test the
// reader afterwards, before it uses the set.
ridge::BlockRowSet GetSet(wire::Reader& in) {
  ridge::BlockRowSet set;
  set.folds = in.Get<int32_t>();
  set.excluded = in.Get<int32_t>();
  set.only = in.Get<uint8_t>() != 0;
  return set;
}

// A vector over the columns, all zeros between uses, for the sums of one
// thread's steps: a step touches only its partition's columns and sets them
// back to zero, so no step allocates or clears a whole vector.
std::span<double> ZeroedSum(int64_t cols) {
  thread_local std::vector<double> sum;
  // The buffer only grows. A partition of 10 columns after one of 1000 gets the first 10 slots,
  // which are zero only because Share cleared what the earlier step wrote. Since all calls on a
  // thread return the same memory, one sum must be finished before the next is asked for.
  if (sum.size() < static_cast<std::size_t>(cols)) sum.resize(static_cast<std::size_t>(cols), 0.0);
  return std::span<double>(sum.data(), static_cast<std::size_t>(cols));
}

// A run of the partition's rows [begin, end) as a block of the products,
// with v at the partition's columns (kGram) or z at the run's rows
// (kTranspose), and the share the run before it left (none for the first
// run of a block), at the corpus's columns.
struct Run {
  int64_t begin = 0;
  int64_t end = 0;
  // Because of this the run must not outlive the request's bytes, nor be used after another call
  // of ViewOrCopy on the same thread.
  std::span<const double> vector;  // in the bytes sent, or in a copy of them
  bool last = false;               // the last run of its block: its share goes to the fit
  // Strictly ascending corpus columns, with values at the same positions; both are empty when
  // nothing was carried.
  std::vector<uint32_t> cols;
  std::vector<double> values;
  // The dot product so far, which only kGram continues; kTranspose leaves it unused and answers
  // zero.
  double dots = 0;
};

// An array of doubles read in place when its bytes lie where doubles may
// (else copied into the thread's buffer, which the next call reuses): a step
// sent megabytes of a vector copies none of it.
std::span<const double> ViewOrCopy(std::string_view bytes) {
  const std::size_t n = bytes.size() / sizeof(double);
  // With 8-byte doubles, bytes that start at address 0x1008 are read in place and bytes at 0x100c
  // are copied.
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(double) == 0) {
    return {reinterpret_cast<const double*>(bytes.data()), n};
  }
  thread_local std::vector<double> copy;
  copy.resize(n);
  if (n > 0) std::memcpy(copy.data(), bytes.data(), n * sizeof(double));
  return {copy.data(), n};
}

std::expected<Run, std::string> GetRun(const Partition& p, std::string_view own, bool rowValues) {
  wire::Reader in(own);
  Run run;
  run.begin = in.Get<int64_t>();
  run.end = in.Get<int64_t>();
  run.vector = ViewOrCopy(in.GetArrayBytes<double>());
  run.last = in.Get<uint8_t>() != 0;
  // There is no flag for a carried share: bytes left after the last-run byte are one. The three
  // reads match the order in which Share writes its full form.
  if (in.ok() && !in.done()) {  // the share carried from the run before
    run.cols = in.GetArray<uint32_t>();
    run.values = in.GetArray<double>();
    run.dots = in.Get<double>();
  }
  const auto size = static_cast<int64_t>(run.vector.size());
  // The row bounds are checked because they index rowStart later. The carried columns must rise
  // strictly, {2, 5, 5} being refused, since StartingSum and Share each walk them once without
  // turning back. The vector holds one value per row of the run when rowValues is set, else one
  // per column of the partition.
  const bool ok = in.done() && 0 <= run.begin && run.begin <= run.end && run.end <= p.x.rows &&
                  run.cols.size() == run.values.size() &&
                  std::adjacent_find(run.cols.begin(), run.cols.end(), std::greater_equal<>()) ==
                      run.cols.end() &&
                  std::all_of(run.cols.begin(), run.cols.end(),
                              [&](uint32_t c) { return static_cast<int64_t>(c) < p.columns; }) &&
                  size == (rowValues ? run.end - run.begin : p.x.cols);
  if (!ok) return std::unexpected(Refused("a run of rows"));
  return run;
}

// A run of n rows needs n + 1 offsets: rows [2, 5) take rowStart[2] to rowStart[5]. Those offsets
// still count from the start of the partition's entries, so col and value are passed whole.
ridge::RowBlock BlockOf(const Partition& p, const Run& run) {
  return {std::span<const int64_t>(p.x.rowStart.data() + run.begin,
                                   static_cast<std::size_t>(run.end - run.begin + 1)),
          std::span<const uint32_t>(p.x.col.data(), p.x.col.size()),
          std::span<const double>(p.x.value.data(), p.x.value.size()), p.firstRow + run.begin};
}

// Not one of the partition's columns.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Where each column of the carried share is among the partition's own
// (kNone where it is not), its value put there in the vector of sums.
std::vector<uint32_t> StartingSum(const Partition& p, const Run& run, std::span<double> sum) {
  // Both lists ascend, so j never goes back. With distinct {3, 8, 9} and carried columns {4, 8},
  // column 4 gets kNone and its value stays in run.values, while column 8 gets 1 and its value
  // goes to sum[1], where the product goes on adding to it.
  std::vector<uint32_t> local(run.cols.size(), kNone);
  std::size_t j = 0;
  for (std::size_t i = 0; i < run.cols.size(); ++i) {
    while (j < p.distinct.size() && p.distinct[j] < run.cols[i]) ++j;
    if (j < p.distinct.size() && p.distinct[j] == run.cols[i]) {
      local[i] = static_cast<uint32_t>(j);
      sum[j] = run.values[i];
    }
  }
  return local;
}

// The share a run leaves: the carried share's columns and the run's, with
// their sums, at the corpus's columns (the vector of sums is zeroed again),
// written into room. The last run of a block that is all of the partition's
// rows and carries nothing writes its values alone (kOwnColumns): they are
// at the partition's columns, which the fit knows.
void Share(const Partition& p, const Run& run, std::span<const uint32_t> carriedAt,
           std::span<double> sum, double dots, const AnswerRoom& room) {
  // The run's own columns in order: all of the partition's for a run of all
  // its rows, else those the run's entries mark.
  std::vector<uint32_t> runCols;
  // A run of all rows can skip the marking, since the columns of a partition are those that hold
  // an entry.
  const bool whole = run.begin == 0 && run.end == p.x.rows;
  if (!whole) {
    thread_local std::vector<uint8_t> marked;
    if (marked.size() < sum.size()) marked.resize(sum.size(), 0);
    for (int64_t e = p.x.rowStart[run.begin]; e < p.x.rowStart[run.end]; ++e) {
      // Columns are marked from the entries and not judged by their sums, because a column's sum
      // may well be exactly zero.
      marked[p.x.col[e]] = 1;
    }
    for (std::size_t c = 0; c < p.distinct.size(); ++c) {
      if (marked[c] != 0) {
        runCols.push_back(static_cast<uint32_t>(c));
        // The marks are cleared as they are read, so the thread's buffer is all zeros again for
        // the next call.
        marked[c] = 0;
      }
    }
  }
  // All three conditions are needed. A share that another run will pick up must name its columns,
  // as GetRun reads them, and carried columns may lie outside the partition's own.
  if (run.last && whole && run.cols.empty()) {
    // The values alone, at the partition's columns in order, written where
    // they go.
    const std::size_t n = p.distinct.size();
    // For three columns this form takes 48 bytes, against 60 with the column numbers. kOwnColumns
    // stands where the full form has its column count, which is how a reader tells them apart.
    char* at = room(3 * sizeof(uint64_t) + n * sizeof(double));
    const uint64_t count = n;
    std::memcpy(at, &kOwnColumns, sizeof kOwnColumns);
    std::memcpy(at + sizeof(uint64_t), &count, sizeof count);
    at += 2 * sizeof(uint64_t);
    if (n > 0) std::memcpy(at, sum.data(), n * sizeof(double));
    std::fill(sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(n), 0.0);
    std::memcpy(at + n * sizeof(double), &dots, sizeof dots);
    return;
  }
  const std::size_t runs = whole ? p.distinct.size() : runCols.size();
  const auto runCol = [&](std::size_t j) { return whole ? static_cast<uint32_t>(j) : runCols[j]; };
  // The thread's buffers, reused from call to call.
  thread_local std::vector<uint32_t> cols;
  thread_local std::vector<double> values;
  cols.clear();
  values.clear();
  cols.reserve(run.cols.size() + runs);
  values.reserve(run.cols.size() + runs);
  std::size_t i = 0;
  std::size_t j = 0;
  // Merges two ascending lists. With distinct {3, 8, 9}, carried {4, 8} and a run that touched
  // only 3 and 9, the columns written are 3, 4, 8, 9: 4 with its carried value, 8 with what
  // StartingSum put in the sums.
  while (i < run.cols.size() || j < runs) {
    // A side that has run out gives kNone, the largest uint32_t, so the other side's column is
    // taken.
    const uint32_t carried = i < run.cols.size() ? run.cols[i] : kNone;
    const uint32_t mine = j < runs ? p.distinct[runCol(j)] : kNone;
    if (carried < mine) {
      const uint32_t l = carriedAt[i];
      cols.push_back(carried);
      // A carried column the partition also has was moved into the sums, so it is read from there
      // and cleared, even when this run has no entry in it.
      values.push_back(l == kNone ? run.values[i] : sum[l]);
      if (l != kNone) sum[l] = 0;
      ++i;
      continue;
    }
    const uint32_t l = runCol(j);
    cols.push_back(mine);
    values.push_back(sum[l]);
    sum[l] = 0;
    // The sum already includes the carried value, so a column on both sides is written once and
    // both lists move on.
    if (carried == mine) ++i;
    ++j;
  }
  const std::size_t n = values.size();
  // The size is known exactly before anything is written, so room is asked once and the arrays are
  // copied straight to their place.
  char* at = room(3 * sizeof(uint64_t) + n * (sizeof(uint32_t) + sizeof(double)));
  const auto put = [&at](const void* data, std::size_t bytes) {
    if (bytes > 0) std::memcpy(at, data, bytes);
    at += bytes;
  };
  const uint64_t count = n;
  put(&count, sizeof count);
  put(cols.data(), n * sizeof(uint32_t));
  put(&count, sizeof count);
  put(values.data(), n * sizeof(double));
  put(&dots, sizeof dots);
}

// The answer of kGram or kTranspose, written into room.
std::expected<void, std::string> ShareOfRun(PartitionStep step, const Partition& p,
                                            std::string_view shared, std::string_view own,
                                            const AnswerRoom& room) {
  const bool gram = step == PartitionStep::kGram;
  wire::Reader in(shared);
  const ridge::BlockRowSet set = GetSet(in);
  // kTranspose sends one byte more than kGram after the row set. Reading it for kGram would make
  // the reader run past the end.
  const bool squared = !gram && in.Get<uint8_t>() != 0;
  if (!in.done()) return std::unexpected(Refused("a row set"));
  // The run is checked before the sums are touched. From StartingSum until Share has cleared them
  // the thread's sums are not zero, so a return in between would spoil the next step on this
  // thread.
  auto run = GetRun(p, own, !gram);
  if (!run) return std::unexpected(run.error());
  const std::span<double> sum = ZeroedSum(p.x.cols);
  const std::vector<uint32_t> carriedAt = StartingSum(p, *run, sum);
  double dots = 0;
  if (gram) {
    // The dot product goes in with the run before's total and comes out with this run's added.
    dots = ridge::BlockGram(BlockOf(p, *run), set, run->vector, sum, run->dots);
  } else {
    ridge::BlockTranspose(BlockOf(p, *run), set, run->vector, squared, sum);
  }
  Share(p, *run, carriedAt, sum, dots, room);
  return {};
}

// Scores each row with the final weights and spreads each merged weight back over its singletons.
// The answer is three arrays: one score per row, then the singletons' columns and their weights,
// listed row by row.
std::expected<std::string, std::string> Finish(const Partition& p, std::string_view shared,
                                               std::string_view own) {
  wire::Reader sharedIn(shared);
  const auto bias = sharedIn.Get<double>();
  wire::Reader in(own);
  const auto weights = in.GetArray<double>();
  const auto originalOf = in.GetArray<uint32_t>();
  // originalOf gives, for each of the partition's columns, its number before merging. It is
  // needed, and its length checked, only for a merged partition.
  if (!sharedIn.done() || !in.done() || static_cast<int64_t>(weights.size()) != p.x.cols ||
      (p.merged && originalOf.size() != weights.size())) {
    return std::unexpected(Refused("weights"));
  }
  const termfeatures::CsrMatrix& x = p.x;
  std::vector<double> scores(static_cast<std::size_t>(x.rows));
  std::vector<uint32_t> singleColumns;
  std::vector<double> singleWeights;
  // Each row's entries as they were before merging: its kept entries (in
  // their order, which renumbering kept) merged by column with its
  // singletons, each singleton weighted as MergedSingletons::Unmerge weighs
  // it; the score is then the sum LinearScore makes over the row.
  std::vector<std::pair<uint32_t, double>> entries;  // column before merging, value
  std::vector<double> entryWeights;
  // The next merged row to meet. It only moves forward, so the rows listed in singles must ascend.
  int64_t k = 0;
  for (int64_t r = 0; r < x.rows; ++r) {
    const int64_t begin = x.rowStart[r];
    int64_t end = x.rowStart[r + 1];
    double h = bias;
    // Without merging the entries are already in their first order, and the two singleton arrays
    // stay empty.
    if (!p.merged) {
      for (int64_t e = begin; e < end; ++e) h += x.value[e] * weights[x.col[e]];
      scores[static_cast<std::size_t>(r)] = h;
      continue;
    }
    std::span<const uint32_t> singleCols;
    std::span<const double> singleValues;
    double t = 0;
    double norm = 1;
    if (k < p.singles.mergedRows() && p.singles.rowOf(k) == r) {
      // The merged entry is taken to be the last of its row, so the renumbering after a merge must
      // keep it behind the kept ones. Shortening the row keeps it from being added a second time
      // beside its singletons.
      --end;  // the merged entry
      t = weights[x.col[end]];
      norm = p.singles.normOf(k);
      singleCols = p.singles.columnsOf(k);
      singleValues = p.singles.valuesOf(k);
      ++k;
    }
    std::size_t i = 0;
    int64_t e = begin;
    while (e < end || i < singleCols.size()) {
      // Addition of doubles depends on order, so the terms are added by column before merging.
      // Testing e == end first keeps originalOf from being read for an entry past the row's kept
      // ones.
      if (i < singleCols.size() && (e == end || singleCols[i] < originalOf[x.col[e]])) {
        // With t = 2, norm = 5 and singletons 3 and 4 the weights are 1.2 and 1.6. Together they
        // add 3.6 + 6.4 = 10 to the score, which is t times the norm.
        const double w = t * (singleValues[i] / norm);
        singleColumns.push_back(singleCols[i]);
        singleWeights.push_back(w);
        h += singleValues[i] * w;
        ++i;
      } else {
        h += x.value[e] * weights[x.col[e]];
        ++e;
      }
    }
    scores[static_cast<std::size_t>(r)] = h;
  }
  std::string out;
  wire::PutArray(out, Span(scores));
  wire::PutArray(out, Span(singleColumns));
  wire::PutArray(out, Span(singleWeights));
  return out;
}

}  // namespace

std::expected<ReadPartition, std::string> ReadPartitionFile(
    const std::string& path, const std::function<void(std::string_view)>& notice) {
  modelfile::Sha256Stream hash;
  // The hash is fed from the bytes as they are read for parsing, so the file is not read a second
  // time for it.
  auto docs = trainingfile::ReadSniffedLabelledTexts(
      path, notice, [&hash](std::string_view bytes) { hash.Add(bytes); });
  if (!docs) return std::unexpected(docs.error());
  ReadPartition out;
  out.partition.source = path;
  out.partition.labels = std::move(docs->labels);
  out.partition.texts = std::move(docs->texts);
  out.sha256 = hash.Hex();
  return out;
}

// Shared holds what a step sends alike to the partitions, and own what is meant for this one. Each
// case tests that its readers ended exactly, so a request that is too short or too long is
// refused.
std::expected<std::string, std::string> QueryPartition(PartitionStep step, const Partition& p,
                                                       std::string_view shared,
                                                       std::string_view own) {
  std::string out;
  // Labels and counts are asked before the rows exist, all other steps after. A partition with
  // rows no longer has its texts, as TransformPartition does not copy them.
  const bool rowsStep = step != PartitionStep::kLabels && step != PartitionStep::kCount;
  if (rowsStep != p.hasRows) {
    return std::unexpected(std::string(p.hasRows ? "the partition's texts are gone"
                                                 : "the partition has no rows yet"));
  }
  switch (step) {
    case PartitionStep::kLabels:
      wire::PutArray(out, Span(p.labels));
      return out;
    case PartitionStep::kCount: {
      wire::Reader in(shared);
      const auto ngrams = in.Get<int32_t>();
      if (!in.done()) return std::unexpected(Refused("options"));
      auto counts = termfeatures::CountPartition(p.texts, ngrams);
      if (!counts) return std::unexpected(counts.error());
      return termfeatures::EncodeCounts(*counts);
    }
    case PartitionStep::kHolders: {
      // Entries are counted by own column and sent beside distinct, so position i of both arrays
      // speaks of the same column.
      std::vector<uint32_t> held(static_cast<std::size_t>(p.x.cols), 0);
      for (const uint32_t c : p.x.col) ++held[c];
      wire::PutArray(out, Span(p.distinct));
      wire::PutArray(out, Span(held));
      wire::Put(out, p.x.nonZeros());
      return out;
    }
    case PartitionStep::kMergedRows: {
      wire::Reader in(own);
      const auto to = in.GetArray<uint32_t>();
      if (!in.done() || static_cast<int64_t>(to.size()) != p.x.cols) {
        return std::unexpected(Refused("a merge map"));
      }
      // kMerge later demands exactly this many merged columns, so the answer tells the sender how
      // many to number for this partition.
      wire::Put(out, Kept::RowsMerging(p.x, to));
      return out;
    }
    case PartitionStep::kRowAt: {
      wire::Reader in(own);
      const auto entries = in.Get<int64_t>();
      if (!in.done()) return std::unexpected(Refused("an entry"));
      // Finds the first row that has at least the given number of entries before it. With rowStart
      // {0, 4, 4, 9}, 4 gives row 1 and 5 gives 3, the number of rows; anything above 9 gives 3 as
      // well.
      int64_t r = 0;
      while (r < p.x.rows && p.x.rowStart[r] < entries) ++r;
      wire::Put(out, r);
      return out;
    }
    case PartitionStep::kSquares: {
      wire::Reader in(own);
      // The sum starts from the one sent, not from zero, so partitions asked in turn add their
      // squares in the same order as a single pass would. Sent 2 with values 1 and 3, the answer
      // is 12.
      auto squares = in.Get<double>();
      if (!in.done()) return std::unexpected(Refused("a sum"));
      for (const double v : p.x.value) squares += v * v;
      wire::Put(out, squares);
      return out;
    }
    case PartitionStep::kForward: {
      wire::Reader in(shared);
      const ridge::BlockRowSet set = GetSet(in);
      wire::Reader ownIn(own);
      // One value for each of the partition's columns. It may lie in the thread's buffer, so no
      // second ViewOrCopy may come before BlockForward is done.
      const std::span<const double> v = ViewOrCopy(ownIn.GetArrayBytes<double>());
      if (!in.done() || !ownIn.done() || static_cast<int64_t>(v.size()) != p.x.cols) {
        return std::unexpected(Refused("a vector"));
      }
      std::vector<double> rows(static_cast<std::size_t>(p.x.rows));
      ridge::BlockForward(BlockOf(p), set, v, rows);
      wire::PutArray(out, Span(rows));
      return out;
    }
    case PartitionStep::kGram:
    case PartitionStep::kTranspose: {
      // Share asks for room once with the final size, so the pointer into out is not moved by a
      // later resize.
      auto done = ShareOfRun(step, p, shared, own, [&out](std::size_t n) {
        out.resize(n);
        return out.data();
      });
      if (!done) return std::unexpected(done.error());
      return out;
    }
    case PartitionStep::kFinish:
      return Finish(p, shared, own);
    // These two make a new partition and belong to TransformPartition; here they fall through to
    // the error.
    case PartitionStep::kRows:
    case PartitionStep::kMerge:
      break;
  }
  return std::unexpected(std::string("not a step that answers"));
}

// The same answers as QueryPartition, but written where the caller chooses. Room is called once,
// with the exact size, and not at all when the step fails.
std::expected<void, std::string> QueryPartitionInto(PartitionStep step, const Partition& p,
                                                    std::string_view shared, std::string_view own,
                                                    const AnswerRoom& room) {
  // These two steps write straight into room without a string in between. If the rows are not
  // there yet, the call goes on to QueryPartition for its error message.
  if ((step == PartitionStep::kGram || step == PartitionStep::kTranspose) && p.hasRows) {
    return ShareOfRun(step, p, shared, own, room);
  }
  auto answer = QueryPartition(step, p, shared, own);
  if (!answer) return std::unexpected(answer.error());
  char* at = room(answer->size());
  if (!answer->empty()) std::memcpy(at, answer->data(), answer->size());
  return {};
}

std::expected<Partition, std::string> TransformPartition(PartitionStep step, const Partition& p,
                                                         std::string_view shared,
                                                         std::string_view own) {
  // Only source and labels are carried over at first. Each branch fills in the rest, so a new
  // field of Partition has to be set in the branches that need it.
  Partition out;
  out.source = p.source;
  out.labels = p.labels;
  if (step == PartitionStep::kRows) {
    if (p.hasRows) return std::unexpected(std::string("the partition has its rows already"));
    auto slice = SliceVocabulary(shared, p.texts);
    if (!slice) return std::unexpected(slice.error());
    wire::Reader in(own);
    out.firstRow = in.Get<int64_t>();
    if (!in.done()) return std::unexpected(Refused("a row number"));
    // This counts the columns of the whole corpus, while x.cols counts only those this partition
    // uses.
    out.columns = slice->terms;
    out.hasRows = true;
    termfeatures::CsrMatrix& x = out.x;
    x.cols = slice->local.size();
    x.col.reserve(static_cast<std::size_t>(slice->entries));
    x.value.reserve(static_cast<std::size_t>(slice->entries));
    x.rowStart.reserve(p.texts.size() + 1);
    termfeatures::Row row;
    for (std::size_t d = 0; d < p.texts.size(); ++d) {
      slice->local.Transform(p.texts[d], row);
      x.col.insert(x.col.end(), row.col.begin(), row.col.end());
      x.value.insert(x.value.end(), row.value.begin(), row.value.end());
      // Only the end of each row is pushed, so rowStart must already hold its leading zero. A text
      // without known terms repeats the last offset and makes an empty row.
      x.rowStart.push_back(static_cast<int64_t>(x.col.size()));
    }
    x.rows = static_cast<int64_t>(p.texts.size());
    // Must come after the last row, since only then is it known which columns of the slice hold an
    // entry. It changes x.col and x.cols as well as returning the list.
    out.distinct = OwnColumns(x, slice->global);
    return out;
  }
  if (step == PartitionStep::kMerge) {
    // Merging happens once: the columns kept in singles are those before the merge, and a second
    // one would lose them.
    if (!p.hasRows || p.merged) return std::unexpected(std::string("the partition cannot merge"));
    wire::Reader in(shared);
    const auto cols = in.Get<int64_t>();
    wire::Reader ownIn(own);
    const auto to = ownIn.GetArray<uint32_t>();
    const auto mergedColumns = ownIn.GetArray<uint32_t>();
    // For each column of the partition, `to` gives its new corpus number or kMerged, so cols may
    // not exceed kMerged or a real column could be taken for the marker. The length of `to` is
    // tested before RowsMerging is handed it. There must be one merged column for each row that
    // merges.
    if (!in.done() || !ownIn.done() || cols < 0 || cols > int64_t{Kept::kMerged} ||
        static_cast<int64_t>(to.size()) != p.x.cols ||
        std::any_of(to.begin(), to.end(),
                    [&](uint32_t c) { return c != Kept::kMerged && c >= cols; }) ||
        std::any_of(mergedColumns.begin(), mergedColumns.end(),
                    [&](uint32_t c) { return c >= cols; }) ||
        static_cast<int64_t>(mergedColumns.size()) != Kept::RowsMerging(p.x, to)) {
      return std::unexpected(Refused("a merge map"));
    }
    out.hasRows = true;
    out.firstRow = p.firstRow;
    // MergeBlock works on the matrix it is given, so it gets a copy and p stays as it was.
    out.x.rows = p.x.rows;
    out.x.cols = p.x.cols;
    out.x.rowStart = p.x.rowStart;
    out.x.col = p.x.col;
    out.x.value = p.x.value;
    const Kept singles = Kept::MergeBlock(out.x, to, mergedColumns, cols);
    // The singletons at the corpus's columns before merging.
    std::vector<uint32_t> before = singles.columns();
    // The singletons come back at the partition's old column numbers, so they go through
    // p.distinct; out.distinct will describe the columns after merging.
    for (uint32_t& c : before) c = p.distinct[c];
    out.singles = Kept::FromParts(std::move(before), singles.values(), singles.firsts(),
                                  singles.norms(), singles.rows());
    out.merged = true;
    out.columns = cols;
    // Its columns after merging, ascending: the kept ones and the merged.
    std::vector<uint32_t> global;
    global.reserve(to.size() + mergedColumns.size());
    for (const uint32_t c : to) {
      if (c != Kept::kMerged) global.push_back(c);
    }
    global.insert(global.end(), mergedColumns.begin(), mergedColumns.end());
    std::sort(global.begin(), global.end());
    // A column given twice would break the strictly ascending order that StartingSum, Share and
    // DecodePartition rely on.
    if (std::adjacent_find(global.begin(), global.end()) != global.end()) {
      return std::unexpected(Refused("a merge map"));
    }
    // The entries hold corpus numbers after the merge and become positions in global. With `to`
    // {0, kMerged, 2} and merged column 5, global is {0, 2, 5}: an entry in column 5 moves to 2,
    // and x.cols becomes 3.
    for (uint32_t& c : out.x.col) {
      c = static_cast<uint32_t>(std::lower_bound(global.begin(), global.end(), c) - global.begin());
    }
    out.x.cols = static_cast<int64_t>(global.size());
    out.distinct = std::move(global);
    return out;
  }
  return std::unexpected(std::string("not a step that transforms"));
}

// Takes two answers of kCount and returns bytes of the same form, so the result can be merged
// again with a further one. An error from either decoding or from the merge is passed on.
std::expected<std::string, std::string> MergeCountBytes(std::string_view first,
                                                        std::string_view second) {
  auto a = termfeatures::DecodeCounts(first);
  if (!a) return std::unexpected(a.error());
  auto b = termfeatures::DecodeCounts(second);
  if (!b) return std::unexpected(b.error());
  auto merged = termfeatures::MergeCounts(std::move(*a), *b);
  if (!merged) return std::unexpected(merged.error());
  return termfeatures::EncodeCounts(*merged);
}

// The fields carry no names or tags, so their order and widths here must match DecodePartition
// exactly; change both together.
std::string EncodePartition(const Partition& p) {
  std::string out;
  wire::PutText(out, p.source);
  wire::PutArray(out, Span(p.labels));
  wire::Put(out, static_cast<uint64_t>(p.texts.size()));
  for (std::size_t d = 0; d < p.texts.size(); ++d) wire::PutText(out, p.texts[d]);
  wire::Put(out, static_cast<uint8_t>(p.hasRows));
  wire::Put(out, p.firstRow);
  wire::Put(out, p.columns);
  wire::Put(out, p.x.rows);
  wire::Put(out, p.x.cols);
  wire::PutArray(out, std::span<const int64_t>(p.x.rowStart.data(), p.x.rowStart.size()));
  wire::PutArray(out, std::span<const uint32_t>(p.x.col.data(), p.x.col.size()));
  wire::PutArray(out, std::span<const double>(p.x.value.data(), p.x.value.size()));
  wire::PutArray(out, Span(p.distinct));
  wire::Put(out, static_cast<uint8_t>(p.merged));
  wire::PutArray(out, Span(p.singles.columns()));
  wire::PutArray(out, Span(p.singles.values()));
  wire::PutArray(out, Span(p.singles.firsts()));
  wire::PutArray(out, Span(p.singles.norms()));
  wire::PutArray(out, Span(p.singles.rows()));
  return out;
}

std::expected<Partition, std::string> DecodePartition(std::string_view bytes) {
  wire::Reader in(bytes);
  Partition p;
  p.source = std::string(in.GetText());
  p.labels = in.GetArray<double>();
  const auto texts = in.Get<uint64_t>();
  // Testing ok() ends the loop at the first text that cannot be read, so a damaged count does not
  // keep it running.
  for (uint64_t d = 0; d < texts && in.ok(); ++d) p.texts.Add(in.GetText());
  p.hasRows = in.Get<uint8_t>() != 0;
  p.firstRow = in.Get<int64_t>();
  p.columns = in.Get<int64_t>();
  p.x.rows = in.Get<int64_t>();
  p.x.cols = in.Get<int64_t>();
  p.x.rowStart = in.GetArray<int64_t, bigpages::Vector<int64_t>>();
  p.x.col = in.GetArray<uint32_t, bigpages::Vector<uint32_t>>();
  p.x.value = in.GetArray<double, bigpages::Vector<double>>();
  p.distinct = in.GetArray<uint32_t>();
  p.merged = in.Get<uint8_t>() != 0;
  auto columns = in.GetArray<uint32_t>();
  auto values = in.GetArray<double>();
  auto firsts = in.GetArray<int64_t>();
  auto norms = in.GetArray<double>();
  auto rows = in.GetArray<int64_t>();
  // The other functions index by these arrays without checking again, so the rules are tested
  // here. The size tests come before front() and back(), which need a non-empty array: even with
  // no rows, rowStart holds one zero. Offsets start at 0, do not fall and end at the number of
  // entries; distinct rises strictly below p.columns. Labels match the rows if there are any, else
  // the texts.
  const bool consistent =
      in.done() && p.x.rows >= 0 && static_cast<int64_t>(p.x.rowStart.size()) == p.x.rows + 1 &&
      p.x.col.size() == p.x.value.size() && p.x.rowStart.front() == 0 &&
      p.x.rowStart.back() == static_cast<int64_t>(p.x.col.size()) &&
      std::is_sorted(p.x.rowStart.begin(), p.x.rowStart.end()) &&
      std::all_of(p.x.col.begin(), p.x.col.end(),
                  [&](uint32_t c) { return static_cast<int64_t>(c) < p.x.cols; }) &&
      columns.size() == values.size() && firsts.size() == norms.size() + 1 &&
      rows.size() == norms.size() && firsts.front() == 0 &&
      firsts.back() == static_cast<int64_t>(columns.size()) &&
      std::is_sorted(firsts.begin(), firsts.end()) &&
      std::all_of(rows.begin(), rows.end(), [&](int64_t r) { return r >= 0 && r < p.x.rows; }) &&
      (p.hasRows || p.x.rows == 0) && static_cast<int64_t>(p.distinct.size()) == p.x.cols &&
      std::adjacent_find(p.distinct.begin(), p.distinct.end(), std::greater_equal<>()) ==
          p.distinct.end() &&
      (p.distinct.empty() || static_cast<int64_t>(p.distinct.back()) < p.columns) &&
      (!p.hasRows || p.labels.size() == static_cast<std::size_t>(p.x.rows)) &&
      (p.hasRows || p.labels.size() == p.texts.size());
  if (!consistent) return std::unexpected(std::string("not the bytes of a partition"));
  // The singletons' arrays are moved into place only once the tests above have passed.
  p.singles = Kept::FromParts(std::move(columns), std::move(values), std::move(firsts),
                              std::move(norms), std::move(rows));
  return p;
}

}  // namespace termmodel

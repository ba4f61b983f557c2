#include "termmodel/model/partition.h"

#include <algorithm>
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

using Kept = ridge::FoldedSingletons;

std::string Refused(std::string_view what) {
  return "a partition step was sent " + std::string(what) + " it cannot read";
}

template <typename T>
std::span<const T> Span(const std::vector<T>& v) {
  return std::span<const T>(v);
}

std::vector<uint32_t> DistinctColumns(const termfeatures::CsrMatrix& x) {
  std::vector<uint8_t> seen(static_cast<std::size_t>(x.cols), 0);
  for (const uint32_t c : x.col) seen[c] = 1;
  std::vector<uint32_t> out;
  for (std::size_t j = 0; j < seen.size(); ++j) {
    if (seen[j] != 0) out.push_back(static_cast<uint32_t>(j));
  }
  return out;
}

ridge::RowBlock BlockOf(const Partition& p) {
  return {std::span<const int64_t>(p.x.rowStart.data(), p.x.rowStart.size()),
          std::span<const uint32_t>(p.x.col.data(), p.x.col.size()),
          std::span<const double>(p.x.value.data(), p.x.value.size()), p.firstRow};
}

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
  if (sum.size() < static_cast<std::size_t>(cols)) sum.resize(static_cast<std::size_t>(cols), 0.0);
  return std::span<double>(sum.data(), static_cast<std::size_t>(cols));
}

// A run of the partition's rows [begin, end) as a block of the products,
// and the share the run before it left (none for the first run of a block).
struct Run {
  int64_t begin = 0;
  int64_t end = 0;
  std::vector<double> z;  // kTranspose: the run's rows' values
  std::vector<uint32_t> cols;
  std::vector<double> values;
  double dots = 0;
};

std::expected<Run, std::string> GetRun(const Partition& p, std::string_view own, bool withZ) {
  wire::Reader in(own);
  Run run;
  run.begin = in.Get<int64_t>();
  run.end = in.Get<int64_t>();
  if (withZ) run.z = in.GetArray<double>();
  if (in.ok() && !in.done()) {  // the share carried from the run before
    run.cols = in.GetArray<uint32_t>();
    run.values = in.GetArray<double>();
    run.dots = in.Get<double>();
  }
  const bool ok = in.done() && 0 <= run.begin && run.begin <= run.end && run.end <= p.x.rows &&
                  run.cols.size() == run.values.size() &&
                  std::adjacent_find(run.cols.begin(), run.cols.end(), std::greater_equal<>()) ==
                      run.cols.end() &&
                  std::all_of(run.cols.begin(), run.cols.end(),
                              [&](uint32_t c) { return static_cast<int64_t>(c) < p.x.cols; }) &&
                  (!withZ || static_cast<int64_t>(run.z.size()) == run.end - run.begin);
  if (!ok) return std::unexpected(Refused("a run of rows"));
  return run;
}

ridge::RowBlock BlockOf(const Partition& p, const Run& run) {
  return {std::span<const int64_t>(p.x.rowStart.data() + run.begin,
                                   static_cast<std::size_t>(run.end - run.begin + 1)),
          std::span<const uint32_t>(p.x.col.data(), p.x.col.size()),
          std::span<const double>(p.x.value.data(), p.x.value.size()), p.firstRow + run.begin};
}

// The share a run leaves: the carried share's columns and the run's, with
// their sums (the vector of sums is zeroed again).
std::string Share(const Partition& p, const Run& run, std::span<double> sum, double dots) {
  // The run's columns in order: the partition's own (ascending) for a run of
  // all its rows, else those of them the run's entries mark.
  std::vector<uint32_t> runCols;
  if (run.begin == 0 && run.end == p.x.rows) {
    runCols = p.distinct;
  } else {
    thread_local std::vector<uint8_t> marked;
    if (marked.size() < sum.size()) marked.resize(sum.size(), 0);
    for (int64_t e = p.x.rowStart[run.begin]; e < p.x.rowStart[run.end]; ++e) {
      marked[p.x.col[e]] = 1;
    }
    for (const uint32_t c : p.distinct) {
      if (marked[c] != 0) {
        runCols.push_back(c);
        marked[c] = 0;
      }
    }
  }
  std::vector<uint32_t> cols;
  cols.reserve(run.cols.size() + runCols.size());
  std::set_union(run.cols.begin(), run.cols.end(), runCols.begin(), runCols.end(),
                 std::back_inserter(cols));
  std::vector<double> values(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    values[i] = sum[cols[i]];
    sum[cols[i]] = 0;
  }
  std::string out;
  wire::PutArray(out, Span(cols));
  wire::PutArray(out, Span(values));
  wire::Put(out, dots);
  return out;
}

// The vector of sums a run starts from: the carried share.
std::span<double> StartingSum(const Partition& p, const Run& run) {
  const std::span<double> sum = ZeroedSum(p.x.cols);
  for (std::size_t i = 0; i < run.cols.size(); ++i) sum[run.cols[i]] = run.values[i];
  return sum;
}

std::expected<std::string, std::string> Finish(const Partition& p, std::string_view shared) {
  wire::Reader in(shared);
  const auto weights = in.GetArray<double>();
  const auto bias = in.Get<double>();
  const auto originalOf = in.GetArray<uint32_t>();
  if (!in.done() || static_cast<int64_t>(weights.size()) != p.x.cols ||
      (p.folded && originalOf.size() != weights.size())) {
    return std::unexpected(Refused("weights"));
  }
  const termfeatures::CsrMatrix& x = p.x;
  std::vector<double> scores(static_cast<std::size_t>(x.rows));
  std::vector<uint32_t> singleColumns;
  std::vector<double> singleWeights;
  // Each row's entries as they were before folding: its kept entries (in
  // their order, which renumbering kept) merged by column with its
  // singletons, each singleton weighted as FoldedSingletons::Unfold weighs
  // it; the score is then the sum LinearScore makes over the row.
  std::vector<std::pair<uint32_t, double>> entries;  // column before folding, value
  std::vector<double> entryWeights;
  int64_t k = 0;
  for (int64_t r = 0; r < x.rows; ++r) {
    const int64_t begin = x.rowStart[r];
    int64_t end = x.rowStart[r + 1];
    double h = bias;
    if (!p.folded) {
      for (int64_t e = begin; e < end; ++e) h += x.value[e] * weights[x.col[e]];
      scores[static_cast<std::size_t>(r)] = h;
      continue;
    }
    std::span<const uint32_t> singleCols;
    std::span<const double> singleValues;
    double t = 0;
    double norm = 1;
    if (k < p.singles.foldedRows() && p.singles.rowOf(k) == r) {
      --end;  // the folded entry
      t = weights[x.col[end]];
      norm = p.singles.normOf(k);
      singleCols = p.singles.columnsOf(k);
      singleValues = p.singles.valuesOf(k);
      ++k;
    }
    std::size_t i = 0;
    int64_t e = begin;
    while (e < end || i < singleCols.size()) {
      if (i < singleCols.size() && (e == end || singleCols[i] < originalOf[x.col[e]])) {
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

std::expected<std::string, std::string> QueryPartition(PartitionStep step, const Partition& p,
                                                       std::string_view shared,
                                                       std::string_view own) {
  std::string out;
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
      std::vector<uint32_t> count(static_cast<std::size_t>(p.x.cols), 0);
      for (const uint32_t c : p.x.col) ++count[c];
      std::vector<uint32_t> held;
      held.reserve(p.distinct.size());
      for (const uint32_t c : p.distinct) held.push_back(count[c]);
      wire::PutArray(out, Span(p.distinct));
      wire::PutArray(out, Span(held));
      wire::Put(out, p.x.nonZeros());
      return out;
    }
    case PartitionStep::kFoldedRows: {
      wire::Reader in(shared);
      const auto to = in.GetArray<uint32_t>();
      if (!in.done() || static_cast<int64_t>(to.size()) != p.x.cols) {
        return std::unexpected(Refused("a fold map"));
      }
      wire::Put(out, Kept::RowsFolding(p.x, to));
      return out;
    }
    case PartitionStep::kRowAt: {
      wire::Reader in(own);
      const auto entries = in.Get<int64_t>();
      if (!in.done()) return std::unexpected(Refused("an entry"));
      int64_t r = 0;
      while (r < p.x.rows && p.x.rowStart[r] < entries) ++r;
      wire::Put(out, r);
      return out;
    }
    case PartitionStep::kSquares: {
      wire::Reader in(own);
      auto squares = in.Get<double>();
      if (!in.done()) return std::unexpected(Refused("a sum"));
      for (const double v : p.x.value) squares += v * v;
      wire::Put(out, squares);
      return out;
    }
    case PartitionStep::kGram:
    case PartitionStep::kForward: {
      wire::Reader in(shared);
      const ridge::BlockRowSet set = GetSet(in);
      const auto v = in.GetArray<double>();
      if (!in.done() || static_cast<int64_t>(v.size()) != p.x.cols) {
        return std::unexpected(Refused("a vector"));
      }
      if (step == PartitionStep::kForward) {
        std::vector<double> rows(static_cast<std::size_t>(p.x.rows));
        ridge::BlockForward(BlockOf(p), set, v, rows);
        wire::PutArray(out, Span(rows));
        return out;
      }
      auto run = GetRun(p, own, false);
      if (!run) return std::unexpected(run.error());
      const std::span<double> sum = StartingSum(p, *run);
      const double dots = ridge::BlockGram(BlockOf(p, *run), set, v, sum, run->dots);
      return Share(p, *run, sum, dots);
    }
    case PartitionStep::kTranspose: {
      wire::Reader in(shared);
      const ridge::BlockRowSet set = GetSet(in);
      const bool squared = in.Get<uint8_t>() != 0;
      if (!in.done()) return std::unexpected(Refused("a row set"));
      auto run = GetRun(p, own, true);
      if (!run) return std::unexpected(run.error());
      const std::span<double> sum = StartingSum(p, *run);
      ridge::BlockTranspose(BlockOf(p, *run), set, run->z, squared, sum);
      return Share(p, *run, sum, 0);
    }
    case PartitionStep::kFinish:
      return Finish(p, shared);
    case PartitionStep::kRows:
    case PartitionStep::kFold:
      break;
  }
  return std::unexpected(std::string("not a step that answers"));
}

std::expected<Partition, std::string> TransformPartition(PartitionStep step, const Partition& p,
                                                         std::string_view shared,
                                                         std::string_view own) {
  Partition out;
  out.source = p.source;
  out.labels = p.labels;
  if (step == PartitionStep::kRows) {
    if (p.hasRows) return std::unexpected(std::string("the partition has its rows already"));
    auto vocabulary = DecodeVocabulary(shared);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    wire::Reader in(own);
    out.firstRow = in.Get<int64_t>();
    if (!in.done()) return std::unexpected(Refused("a row number"));
    out.hasRows = true;
    termfeatures::CsrMatrix& x = out.x;
    x.cols = vocabulary->size();
    termfeatures::Row row;
    for (std::size_t d = 0; d < p.texts.size(); ++d) {
      vocabulary->Transform(p.texts[d], row);
      x.col.insert(x.col.end(), row.col.begin(), row.col.end());
      x.value.insert(x.value.end(), row.value.begin(), row.value.end());
      x.rowStart.push_back(static_cast<int64_t>(x.col.size()));
    }
    x.rows = static_cast<int64_t>(p.texts.size());
    out.distinct = DistinctColumns(x);
    return out;
  }
  if (step == PartitionStep::kFold) {
    if (!p.hasRows || p.folded) return std::unexpected(std::string("the partition cannot fold"));
    wire::Reader in(shared);
    const auto to = in.GetArray<uint32_t>();
    const auto cols = in.Get<int64_t>();
    wire::Reader ownIn(own);
    const auto foldedColumns = ownIn.GetArray<uint32_t>();
    if (!in.done() || !ownIn.done() || static_cast<int64_t>(to.size()) != p.x.cols ||
        static_cast<int64_t>(foldedColumns.size()) != Kept::RowsFolding(p.x, to)) {
      return std::unexpected(Refused("a fold map"));
    }
    out.hasRows = true;
    out.firstRow = p.firstRow;
    out.x.rows = p.x.rows;
    out.x.cols = p.x.cols;
    out.x.rowStart = p.x.rowStart;
    out.x.col = p.x.col;
    out.x.value = p.x.value;
    out.singles = Kept::FoldBlock(out.x, to, foldedColumns, cols);
    out.folded = true;
    out.distinct = DistinctColumns(out.x);
    return out;
  }
  return std::unexpected(std::string("not a step that transforms"));
}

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

std::string EncodePartition(const Partition& p) {
  std::string out;
  wire::PutText(out, p.source);
  wire::PutArray(out, Span(p.labels));
  wire::Put(out, static_cast<uint64_t>(p.texts.size()));
  for (std::size_t d = 0; d < p.texts.size(); ++d) wire::PutText(out, p.texts[d]);
  wire::Put(out, static_cast<uint8_t>(p.hasRows));
  wire::Put(out, p.firstRow);
  wire::Put(out, p.x.rows);
  wire::Put(out, p.x.cols);
  wire::PutArray(out, std::span<const int64_t>(p.x.rowStart.data(), p.x.rowStart.size()));
  wire::PutArray(out, std::span<const uint32_t>(p.x.col.data(), p.x.col.size()));
  wire::PutArray(out, std::span<const double>(p.x.value.data(), p.x.value.size()));
  wire::PutArray(out, Span(p.distinct));
  wire::Put(out, static_cast<uint8_t>(p.folded));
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
  for (uint64_t d = 0; d < texts && in.ok(); ++d) p.texts.Add(in.GetText());
  p.hasRows = in.Get<uint8_t>() != 0;
  p.firstRow = in.Get<int64_t>();
  p.x.rows = in.Get<int64_t>();
  p.x.cols = in.Get<int64_t>();
  p.x.rowStart = in.GetArray<int64_t, bigpages::Vector<int64_t>>();
  p.x.col = in.GetArray<uint32_t, bigpages::Vector<uint32_t>>();
  p.x.value = in.GetArray<double, bigpages::Vector<double>>();
  p.distinct = in.GetArray<uint32_t>();
  p.folded = in.Get<uint8_t>() != 0;
  auto columns = in.GetArray<uint32_t>();
  auto values = in.GetArray<double>();
  auto firsts = in.GetArray<int64_t>();
  auto norms = in.GetArray<double>();
  auto rows = in.GetArray<int64_t>();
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
      (p.hasRows || p.x.rows == 0) &&
      (!p.hasRows || p.labels.size() == static_cast<std::size_t>(p.x.rows)) &&
      (p.hasRows || p.labels.size() == p.texts.size());
  if (!consistent) return std::unexpected(std::string("not the bytes of a partition"));
  p.singles = Kept::FromParts(std::move(columns), std::move(values), std::move(firsts),
                              std::move(norms), std::move(rows));
  return p;
}

std::string EncodeVocabulary(const termfeatures::Vocabulary& v) {
  std::string out;
  wire::Put(out, static_cast<uint64_t>(v.words()));
  for (int64_t w = 0; w < v.words(); ++w) wire::PutText(out, v.Word(w));
  std::vector<uint32_t> pairs;
  pairs.reserve(static_cast<std::size_t>(v.pairs()) * 2);
  for (int64_t p = 0; p < v.pairs(); ++p) {
    const auto [a, b] = v.Pair(p);
    pairs.push_back(a);
    pairs.push_back(b);
  }
  wire::PutArray(out, Span(pairs));
  wire::PutArray(out, Span(v.idf()));
  wire::Put(out, v.documents());
  wire::Put(out, static_cast<int32_t>(v.ngrams()));
  wire::Put(out, static_cast<uint8_t>(v.normalise()));
  return out;
}

std::expected<termfeatures::Vocabulary, std::string> DecodeVocabulary(std::string_view bytes) {
  wire::Reader in(bytes);
  const auto words = in.Get<uint64_t>();
  if (!in.ok() || words > bytes.size()) return std::unexpected(Refused("a vocabulary"));
  std::vector<std::string_view> wordList;
  wordList.reserve(static_cast<std::size_t>(words));
  for (uint64_t w = 0; w < words && in.ok(); ++w) wordList.push_back(in.GetText());
  const auto flat = in.GetArray<uint32_t>();
  auto idf = in.GetArray<double>();
  const auto documents = in.Get<int64_t>();
  const auto ngrams = in.Get<int32_t>();
  const bool normalise = in.Get<uint8_t>() != 0;
  if (!in.done() || flat.size() % 2 != 0) return std::unexpected(Refused("a vocabulary"));
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  pairs.reserve(flat.size() / 2);
  for (std::size_t i = 0; i < flat.size(); i += 2) pairs.emplace_back(flat[i], flat[i + 1]);
  return termfeatures::Vocabulary::FromParts(wordList, pairs, std::move(idf), documents, ngrams,
                                             normalise);
}

}  // namespace termmodel

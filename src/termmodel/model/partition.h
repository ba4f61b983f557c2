// termmodel/partition: one partition of a corpus fitted on a cluster (see
// termmodel/cluster_fit), as the machine that holds it keeps it, and the
// steps run there. A partition starts as texts and their labels (read from
// one training file, or handed over); the rows step makes its rows of the
// documents x terms matrix with the vocabulary of the whole corpus, and the
// texts are gone; the merge step merges its one-text terms and renumbers its
// columns as the fit on one machine does (termmodel/cluster_fit says how the
// numbers are agreed). Every step is a function of the partition and of what
// it is sent: a partition lost with its machine is made again, to the bit,
// by running the steps of its lineage again.
//
// What a step is sent and answers is bytes (termfeatures/wire), so that the
// engine that moves them need know nothing of their content.
#ifndef TRC_TERMMODEL_PARTITION_H_
#define TRC_TERMMODEL_PARTITION_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/textarena/text_arena.h"
#include "termmodel/model/vocabulary_slice.h"
#include "termmodel/ridge/singletons.h"
#include "termmodel/termfeatures/term_features.h"

namespace termmodel {

struct Partition {
  std::string source;  // the training file it was read from, or empty
  std::vector<double> labels;
  textarena::Arena texts;  // until the rows step
  bool hasRows = false;
  int64_t firstRow = 0;  // its first document's index in the corpus
  int64_t columns = 0;   // the columns of the corpus's matrix (the vocabulary's, then merged)
  // Its rows by its own columns: column c of x is the corpus's column
  // distinct[c] (ascending: the entries' order is the corpus's), and every
  // one holds an entry.
  termfeatures::CsrMatrix x;
  std::vector<uint32_t> distinct;
  bool merged = false;
  ridge::MergedSingletons singles;  // after the merge step (the corpus's columns before merging)
};

// The partition of the training file `path`, read as `result_classifier
// train` reads its file (trainingfile::ReadSniffedLabelledTexts: its errors
// name the file and the line; its notes go to `notice`), with the SHA-256
// of its bytes.
struct ReadPartition {
  Partition partition;
  std::string sha256;
};
std::expected<ReadPartition, std::string> ReadPartitionFile(
    const std::string& path, const std::function<void(std::string_view)>& notice = {});

// The steps, each run on every partition. A vector over the columns is sent
// to a partition at its own columns only (own: its entries at `distinct`,
// in that order), and a share of a sum comes back at the corpus's columns
// it touched.
enum class PartitionStep : int {
  kLabels,      // -> the labels (doubles)
  kCount,       // shared: ngrams -> termfeatures::EncodeCounts of its texts
  kRows,        // transform; shared: the vocabulary; own: firstRow
  kHolders,     // -> its columns (ascending) and the rows holding each, its stored entries
  kMergedRows,  // own: the merge map at its columns -> how many of its rows merge
  kMerge,       // transform; shared: the columns; own: the map at its columns, its merged columns
  kRowAt,       // own: a number of entries -> its first row starting at or after them
  kSquares,     // chained: the running Σ value² over the rows so far
  // own: a run of its rows (and v at its columns, or z at the run's rows,
  // and whether it is the last run of its block), then the share the run
  // before left -> the share after the run (columns, sums and Σ x_r·v): of
  // X_sᵀX_s·v, of Xᵀz; a last run of all the partition's rows that carries
  // nothing gives kOwnColumns for its columns (they are the partition's)
  kGram,       // shared: row set
  kTranspose,  // shared: row set, squared
  kForward,    // shared: row set; own: v at its columns -> its rows' x_r·v
  // shared: the bias; own: the weights at its columns and the columns'
  // numbers before renumbering -> its scores, its singletons' weights
  kFinish,
};

// The answer of a step that answers (all but kRows and kFold).
std::expected<std::string, std::string> QueryPartition(PartitionStep step,
                                                       const Partition& partition,
                                                       std::string_view shared,
                                                       std::string_view own);
// QueryPartition's answer written into the room the engine gives it, once
// the step knows its size: room(n) is where the answer's n bytes go.
using AnswerRoom = std::function<char*(std::size_t n)>;
std::expected<void, std::string> QueryPartitionInto(PartitionStep step, const Partition& partition,
                                                    std::string_view shared, std::string_view own,
                                                    const AnswerRoom& room);
// In a share, in place of its columns: they are the answering partition's.
inline constexpr uint64_t kOwnColumns = ~uint64_t{0};

// The partition a transforming step (kRows, kFold) makes of `partition`.
std::expected<Partition, std::string> TransformPartition(PartitionStep step,
                                                         const Partition& partition,
                                                         std::string_view shared,
                                                         std::string_view own);

// The counts of two consecutive runs of partitions, merged (both as
// termfeatures::EncodeCounts writes them).
std::expected<std::string, std::string> MergeCountBytes(std::string_view first,
                                                        std::string_view second);

// A partition as bytes and back, for an engine that moves or spills it.
std::string EncodePartition(const Partition& partition);
std::expected<Partition, std::string> DecodePartition(std::string_view bytes);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_PARTITION_H_

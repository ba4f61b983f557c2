// termmodel/partition: one partition of a corpus fitted on a cluster (see
// termmodel/cluster_fit), as the machine that holds it keeps it, and the
// steps run there. A partition starts as texts and their labels (read from
// one training file, or handed over); the rows step makes its rows of the
// documents x terms matrix with the vocabulary of the whole corpus, and the
// texts are gone; the fold step folds its one-text terms and renumbers its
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
#include "termmodel/ridge/singletons.h"
#include "termmodel/termfeatures/term_features.h"

namespace termmodel {

struct Partition {
  std::string source;  // the training file it was read from, or empty
  std::vector<double> labels;
  textarena::Arena texts;  // until the rows step
  bool hasRows = false;
  int64_t firstRow = 0;  // its first document's index in the corpus
  termfeatures::CsrMatrix x;
  std::vector<uint32_t> distinct;  // the columns x holds, ascending
  bool folded = false;
  ridge::FoldedSingletons singles;  // after the fold step (columns before folding)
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

// The steps, each run on every partition.
enum class PartitionStep : int {
  kLabels,      // -> the labels (doubles)
  kCount,       // shared: ngrams -> termfeatures::EncodeCounts of its texts
  kRows,        // transform; shared: the vocabulary; own: firstRow
  kHolders,     // -> its columns (ascending) and the rows holding each, its stored entries
  kFoldedRows,  // shared: the fold map -> how many of its rows fold
  kFold,        // transform; shared: fold map and columns; own: its folded columns
  kRowAt,       // own: a number of entries -> its first row starting at or after them
  kSquares,     // chained: the running Σ value² over the rows so far
  // own: a run of its rows and the share the run before left -> the share
  // after the run (columns, sums and Σ x_r·v): of X_sᵀX_s·v, of Xᵀz
  kGram,       // shared: row set, v
  kTranspose,  // shared: row set, squared; own: also the run's rows' z
  kForward,    // shared: row set, v -> its rows' x_r·v
  kFinish,     // shared: weights, bias, columns before renumbering -> scores, singletons' weights
};

// The answer of a step that answers (all but kRows and kFold).
std::expected<std::string, std::string> QueryPartition(PartitionStep step,
                                                       const Partition& partition,
                                                       std::string_view shared,
                                                       std::string_view own);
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

// The vocabulary as it is sent to the partitions, and back.
std::string EncodeVocabulary(const termfeatures::Vocabulary& vocabulary);
std::expected<termfeatures::Vocabulary, std::string> DecodeVocabulary(std::string_view bytes);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_PARTITION_H_

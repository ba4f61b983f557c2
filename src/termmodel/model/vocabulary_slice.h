// termmodel/vocabulary_slice: the vocabulary of a corpus as it is sent to
// the partitions of a fit on a cluster (termmodel/partition), and the slice
// of it that one partition keeps: the terms its own texts hold, numbered
// 0, 1, ... in the order of their numbers in the whole vocabulary, with a
// map from those local numbers to the vocabulary's. A text of the partition
// gets from its slice the row it gets from the whole vocabulary, each entry
// at its local column (the same values, in the same order: the map is
// increasing), so the partition's rows and vectors are sized by its distinct
// terms, not by the corpus's.
#ifndef TRC_TERMMODEL_VOCABULARY_SLICE_H_
#define TRC_TERMMODEL_VOCABULARY_SLICE_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/textarena/text_arena.h"
#include "termmodel/termfeatures/vocabulary.h"

namespace termmodel {

// The vocabulary as it is sent to the partitions, and back.
std::string EncodeVocabulary(const termfeatures::Vocabulary& vocabulary);
std::expected<termfeatures::Vocabulary, std::string> DecodeVocabulary(std::string_view bytes);

struct VocabularySlice {
  termfeatures::Vocabulary local;  // the terms of the texts, words then pairs
  std::vector<uint32_t> global;    // each local term's number in the whole, ascending
  int64_t entries = 0;             // at most the stored entries of the texts' rows
  int64_t terms = 0;               // the whole vocabulary's
};

// The slice of the encoded vocabulary `bytes` that `texts` use, read from
// the bytes in place (the whole vocabulary is never decoded).
std::expected<VocabularySlice, std::string> SliceVocabulary(std::string_view bytes,
                                                            textarena::Texts texts);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_VOCABULARY_SLICE_H_

// termmodel/model_file: a TermModel in the model file of `result_classifier
// export` (the frame of modelfile/container: magic "TRCMODEL", the header's
// length, a JSON header, arrays at 8-aligned offsets, SHA-256 trailer), of
// kind "terms".
//
// The header: {"format": "result_classifier model", "version": 1,
// "kind": "terms", "terms": m (words + pairs), "words", "pairs",
// "documents": N, "ngrams": 1 or 2, "normalise": bool, "components": K
// (0: all terms), "lambda", "training_file", "training_file_sha256",
// "labels": {"count", "mean", "majority", "largest_abs"}, "stop_words": [...],
// "arrays": {"idf", "theta", "basis", "sigma": {"offset", "count"}},
// "vocabulary": {"offset", "bytes"}}. idf holds the m IDF weights (words,
// then pairs); theta the bias and then one weight per term (K = 0) or per
// component; basis the m x K term values by rows and sigma the K singular
// values (both empty when K = 0); the vocabulary the m terms in index order,
// each followed by a line feed, a pair written as its two words with one
// space between. A text's row: its counts (and its adjacent pairs' counts
// with ngrams 2) times the IDF, divided by the row's length when normalise;
// its score θ0 + Σ row·w with w = θ(1..) or basis·θ(1..).
//
// Reading refuses, saying why, another magic, format, version or kind, a
// checksum that does not match, a header that is not that object, arrays
// outside the file, overlapping the header, of the wrong size or holding
// non-finite values, a negative IDF, a vocabulary that is not UTF-8 or holds
// a term twice, and another stop-word list.
#ifndef TRC_TERMMODEL_MODEL_FILE_H_
#define TRC_TERMMODEL_MODEL_FILE_H_

#include <expected>
#include <string>
#include <string_view>

#include "scoring/model_file.h"
#include "termmodel/term_model.h"

namespace termmodel {

inline constexpr std::string_view kModelKind = "terms";

std::string EncodeModelFile(const TermModel& model, const scoring::Provenance& provenance);

struct DecodedModel {
  TermModel model;
  scoring::Provenance provenance;
};
std::expected<DecodedModel, std::string> DecodeModelFile(std::string_view bytes);

}  // namespace termmodel

#endif  // TRC_TERMMODEL_MODEL_FILE_H_

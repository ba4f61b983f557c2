// scoring/model_file: a trained model in one portable file, everything
// scoring needs (vocabulary, IDF weights, the basis U_k, θ, with Σ_k for
// reference) and what it was made from, readable without this project's code.
//
// The frame (magic, header length, JSON header, arrays, checksum) is
// modelfile/container's; this kind's layout (all integers and floats
// little-endian):
//
//   offset   size  field
//   0        8     magic "TRCMODEL"
//   8        8     H, the length of the header: unsigned 64-bit integer
//   16       H     the header, a JSON object in UTF-8 (below)
//   16 + H   …     zero bytes up to a multiple of 8, then the arrays at the
//                  offsets the header gives (from the start of the file)
//   end − 32 32    SHA-256 of every byte before it
//
// The header: {"format": "result_classifier model", "version": 1,
// "terms": m, "documents": N, "components": k, "training_file": path,
// "training_file_sha256": hex, "labels": {"count", "mean", "majority",
// "largest_abs"} (the training labels, for baselines), "stop_words": [...],
// "arrays": {"idf", "basis",
// "sigma", "theta": {"offset", "count"}}, "vocabulary": {"offset", "bytes"}}.
// idf holds m IEEE 754 binary64 values in vocabulary order; basis the m x k
// values of U_k by rows (term t's k values from t·k); sigma the k singular
// values; theta the k + 1 parameters, bias first; the vocabulary m UTF-8
// terms in index order, each followed by a line feed.
//
// Reading refuses, with a message saying so, anything else: another magic or
// version, a checksum that does not match (damaged or truncated), a header
// that is not that JSON object, arrays outside the file, overlapping the
// header or of the wrong size, non-finite values, a negative IDF weight, a
// vocabulary term that is not UTF-8, repeated terms, no training document, or
// another stop-word list.
#ifndef TRC_SCORING_MODEL_FILE_H_
#define TRC_SCORING_MODEL_FILE_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "modelfile/container.h"
#include "scoring/folding_model.h"
#include "scoring/rebuild.h"

namespace scoring {

inline constexpr int kModelFileVersion = modelfile::kVersion;

// What a model was made from, and the checksum of a model file's bytes.
using modelfile::Provenance;
using modelfile::Sha256;
using modelfile::Sha256Hex;
using modelfile::Sha256Stream;

// The bytes of the model file for `model`.
std::string EncodeModelFile(const FoldingModel& model, const Provenance& provenance);

// The model held in `bytes`, and its provenance.
struct DecodedModel {
  FoldingModel model;
  Provenance provenance;
};
std::expected<DecodedModel, std::string> DecodeModelFile(std::string_view bytes);

}  // namespace scoring

#endif  // TRC_SCORING_MODEL_FILE_H_

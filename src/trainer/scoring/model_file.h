// scoring/model_file: a trained model in one portable file, everything
// scoring needs (vocabulary, IDF weights, the basis U_k, θ, with Σ_k for
// reference) and what it was made from, readable without this project's code.
//
// The file `result_classifier export` writes (the LSI kind: its header has
// no "kind"). The frame is modelfile/container's; the header's fields and
// the arrays are described once, in docs/file-formats.md ("The LSI kind").
//
// Reading refuses, with a message saying so, anything else: another magic or
// version, a checksum that does not match (damaged or truncated), a header
// that is not that JSON object or that names a "kind" (another kind's file),
// arrays outside the file, overlapping the header or of the wrong size,
// non-finite values, a negative IDF weight, a vocabulary term that is not
// UTF-8, repeated terms, no training document, or another stop-word list.
#ifndef TRC_SCORING_MODEL_FILE_H_
#define TRC_SCORING_MODEL_FILE_H_

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "modelfile/container.h"
#include "trainer/scoring/folding_model.h"
#include "trainer/scoring/rebuild.h"

namespace scoring {

inline constexpr int kModelFileVersion = modelfile::kVersion;
// The name of this kind where a model says what it is (its file names none).
inline constexpr std::string_view kModelKind = "lsi";

// What a model was made from, and the checksum of a model file's bytes.
using modelfile::Provenance;
using modelfile::Sha256;
using modelfile::Sha256Hex;
using modelfile::Sha256Stream;

// The bytes of the model file for `model`.
std::string EncodeLsiModelFile(const FoldingModel& model, const Provenance& provenance);

// The model held in `bytes`, and its provenance.
struct DecodedModel {
  FoldingModel model;
  Provenance provenance;
};
std::expected<DecodedModel, std::string> DecodeLsiModelFile(
    std::string_view bytes, std::optional<nlohmann::json> peekedHeader = {});

}  // namespace scoring

#endif  // TRC_SCORING_MODEL_FILE_H_

/*
 * Takes the kind from the header of a model file's bytes, hands the bytes to that kind's decoder,
 * and wraps the decoded model in a scorer beside its provenance. The check that the fit settled
 * comes last, since it needs both the decoded parameters and the label summary. A refusal at any
 * step comes back as text that names the file.
 */
#include "both/models/model_file.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "modelfile/container.h"
#include "termmodel/model/model_file.h"
#include "trainer/scoring/settled.h"

namespace models {
namespace {

// What the header says of the kind: nothing (no readable header, or one
// without "kind": the LSI kind, whose decoder says what else is wrong), or
// the kind's JSON text.
std::optional<nlohmann::json> HeaderKind(std::string_view bytes) {
  const std::optional<nlohmann::json> header = modelfile::PeekHeader(bytes);
  if (!header) return std::nullopt;
  const auto kind = header->find("kind");
  if (kind == header->end()) return std::nullopt;
  // Returned as a copy, because `header` ends with this call.
  return *kind;
}

}  // namespace

std::expected<LoadedModelFile, std::string> LoadModelFile(std::string_view bytes,
                                                          std::string_view name) {
  const std::string prefix = std::string(name) + ": ";
  LoadedModelFile loaded;
  const std::optional<nlohmann::json> kind = HeaderKind(bytes);
  // An unreadable header lands here too, so empty bytes get the LSI decoder's own message.
  if (!kind) {
    auto decoded = scoring::DecodeModelFile(bytes);
    if (!decoded) return std::unexpected(prefix + decoded.error());
    loaded.scorer = std::make_unique<LsiScorer>(std::move(decoded->model));
    loaded.provenance = std::move(decoded->provenance);
  } else if (kind->is_string() && *kind == termmodel::kModelKind) {
    auto decoded = termmodel::DecodeModelFile(bytes);
    if (!decoded) return std::unexpected(prefix + decoded.error());
    loaded.scorer = std::make_unique<TermScorer>(std::move(decoded->model));
    loaded.provenance = std::move(decoded->provenance);
  } else if (!modelfile::ChecksumMatches(bytes)) {
    // Tested before the kind is called unknown: a damaged byte in the kind's name would otherwise
    // be blamed on a newer version.
    return std::unexpected(prefix +
                           "not a result_classifier model file: its checksum does not match (the "
                           "file is damaged or truncated)");
  } else {
    return std::unexpected(prefix + "a model of kind " + kind->dump() +
                           ", which this command does not know (it reads the LSI kind and "
                           "\"terms\"): a newer result_classifier wrote it");
  }
  // No prefix is added, as the description passed in already names the file.
  if (auto settled = scoring::CheckSettled(loaded.scorer->parameters(), loaded.provenance.labels,
                                           "the model in " + std::string(name));
      !settled) {
    return std::unexpected(std::move(settled.error()));
  }
  return loaded;
}

}  // namespace models

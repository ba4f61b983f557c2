// termmodel/model_file: a TermModel as a model file of kind "terms", the
// file `result_classifier train` and the Python module's Model.save write
// (`result_classifier export` writes the LSI kind, scoring/model_file). The
// frame is modelfile/container's; the header's fields, the arrays and how a
// text is scored from them are described once, in docs/file-formats.md ("The
// terms kind").
//
// Reading refuses, saying why, another magic, format, version or kind, a
// checksum that does not match, a header that is not that object, arrays
// outside the file, overlapping the header, of the wrong size or holding
// non-finite values, a negative IDF, a vocabulary that is not UTF-8 or holds
// a term twice, another stop-word list, a loss other than squared or
// logistic, and a Platt sigmoid that is not two finite numbers or stands
// beside the logistic loss. A file without "loss" (every file written before
// it) is least squares; without "platt", a least-squares model has no
// probabilities.
#ifndef TRC_TERMMODEL_MODEL_FILE_H_
#define TRC_TERMMODEL_MODEL_FILE_H_

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "modelfile/container.h"
#include "modelfile/provenance.h"
#include "termmodel/model/term_model.h"

namespace termmodel {

inline constexpr std::string_view kModelKind = "terms";

std::string EncodeTermsModelFile(const TermModel& model, const modelfile::Provenance& provenance);

// How a terms file's refusals read.
extern const modelfile::Wording kTermsWording;

// What every terms file holds, read and checked in order: the kind, the
// sizes, ngrams, normalise and lambda, the loss and Platt's sigmoid, the stop
// words, the idf array and the
// vocabulary. `arrays` points into the reader's header.
// What every terms file starts with, written once for both layouts (one
// score, classes): the vocabulary's bytes (each term, then a line feed) and
// the header's first fields, kind to lambda.
std::string TermsVocabularyBytes(const termfeatures::Vocabulary& v);
nlohmann::ordered_json TermsHeaderFields(const termfeatures::Vocabulary& v, int64_t documents,
                                         int64_t components, double lambda);

struct TermsFileParts {
  termfeatures::Vocabulary vocabulary;
  uint64_t components = 0;
  uint64_t documents = 0;
  double lambda = 0;
  const nlohmann::json* arrays = nullptr;
  Loss loss = Loss::kSquared;  // none in the header: least squares
  std::optional<Sigmoid> platt;
};
std::expected<TermsFileParts, std::string> ReadTermsFileParts(const modelfile::Reader& reader);

struct DecodedModel {
  TermModel model;
  modelfile::Provenance provenance;
};
std::expected<DecodedModel, std::string> DecodeTermsModelFile(
    std::string_view bytes, std::optional<nlohmann::json> peekedHeader = {});

}  // namespace termmodel

#endif  // TRC_TERMMODEL_MODEL_FILE_H_

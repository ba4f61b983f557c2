/*
 * Turns a ClassModel into the bytes of a terms model file and back. Encoding puts the class count,
 * the documents per class and the optional settings in the header, and the class values and theta
 * in named arrays. Decoding checks the header first, because the class count and the vocabulary
 * size give the lengths the arrays must have. ClassModel::FromParts then checks the values
 * themselves, and the loss, temperature and weights are set on the model it returns. A failed step
 * ends the decoding with its message.
 */
#include "termmodel/model/class_model_file.h"

#include <cmath>
#include <utility>
#include <vector>

#include "modelfile/container.h"
#include "termmodel/model/model_file.h"

namespace termmodel {

// Only the field's presence counts here; its value is checked in DecodeClassModelFile.
bool HasClasses(const nlohmann::json& header) {
  return modelfile::Reader::Field(header, "classes") != nullptr;
}

std::string EncodeClassModelFile(const ClassModel& model, const modelfile::Provenance& provenance) {
  const termfeatures::Vocabulary& v = model.vocabulary();
  const std::string vocabulary = TermsVocabularyBytes(v);
  nlohmann::ordered_json fields = TermsHeaderFields(v, provenance.documents, 0, model.lambda());
  // Only a logistic model says its loss, so that least squares' files stay
  // as they were.
  if (model.loss() == Loss::kLogistic) fields["loss"] = LossName(Loss::kLogistic);
  // Temperature and weights are written only when set, so that a decoded model without them
  // encodes to the same bytes again.
  if (model.temperature()) fields["temperature"] = *model.temperature();
  fields["classes"] = model.classCount();
  fields["class_counts"] = model.counts();
  if (!model.weights().empty()) fields["weights"] = model.weights();
  const std::vector<double> empty;
  // Class models have no components, so basis and sigma are written empty; the decoder asks for
  // both with length 0.
  const modelfile::NamedArray arrays[] = {{"idf", &v.idf()},
                                          {"classes", &model.classes()},
                                          {"theta", &model.theta()},
                                          {"basis", &empty},
                                          {"sigma", &empty}};
  return modelfile::Encode(fields, provenance, arrays, vocabulary);
}

std::expected<DecodedClassModel, std::string> DecodeClassModelFile(
    std::string_view bytes, std::optional<nlohmann::json> peekedHeader) {
  auto reader = modelfile::Reader::Open(bytes, kTermsWording, std::move(peekedHeader));
  if (!reader) return std::unexpected(std::move(reader.error()));
  const nlohmann::json& header = reader->header();
  auto k = reader->Count(header, "classes");
  if (!k) return std::unexpected(k.error());
  // Bounded before it is used as a length, so that k * (m + 1) below starts from at most
  // kMaxClasses.
  if (*k < 2 || *k > kMaxClasses) {
    return std::unexpected(reader->Refused("its classes are out of range"));
  }
  const nlohmann::json* countField = reader->Field(header, "class_counts");
  std::vector<int64_t> counts;
  if (countField == nullptr || !countField->is_array() || countField->size() != *k) {
    return std::unexpected(reader->Refused("no class_counts for its classes in its header"));
  }
  for (const nlohmann::json& count : *countField) {
    // The JSON parser stores only non-negative integers as unsigned, so -8, 8.0 and "8" are all
    // refused.
    if (!count.is_number_unsigned()) {
      return std::unexpected(reader->Refused("a class count is not a whole number"));
    }
    // A count of 2^63 or more becomes negative in this cast, and FromParts then refuses it as a
    // negative class count.
    counts.push_back(static_cast<int64_t>(count.get<uint64_t>()));
  }
  auto parts = ReadTermsFileParts(*reader);
  if (!parts) return std::unexpected(std::move(parts.error()));
  if (parts->components != 0) {
    return std::unexpected(reader->Refused("a model of classes on components"));
  }
  if (parts->platt) {
    return std::unexpected(reader->Refused("a model of classes with a platt field"));
  }
  // Taken now because the vocabulary is moved away in the FromParts call below.
  const auto m = static_cast<uint64_t>(parts->vocabulary.size());
  auto classes = reader->Array(*parts->arrays, "classes", *k);
  if (!classes) return std::unexpected(classes.error());
  // For 3 classes and 10 terms this asks for 33 values, one bias and ten weights per class.
  auto theta = reader->Array(*parts->arrays, "theta", *k * (m + 1));
  if (!theta) return std::unexpected(theta.error());
  for (const char* name : {"basis", "sigma"}) {
    if (auto empty = reader->Array(*parts->arrays, name, 0); !empty) {
      return std::unexpected(empty.error());
    }
  }
  auto model = ClassModel::FromParts(std::move(parts->vocabulary), std::move(*classes),
                                     std::move(counts), std::move(*theta), parts->lambda);
  // Class values out of order or not finite surface here, with FromParts' reason inside the
  // reader's wording.
  if (!model) return std::unexpected(reader->Refused(model.error()));
  model->SetLoss(parts->loss);
  // A temperature is least squares' softmax (files made before it have
  // none): a number above 0, finite.
  if (const nlohmann::json* temperature = reader->Field(header, "temperature")) {
    // The type test must come first, since get<double>() throws on a string. Zero and negative
    // numbers fail the > 0 test, and a temperature beside the logistic loss is refused whatever
    // its value.
    if (!temperature->is_number() || parts->loss != Loss::kSquared ||
        !(temperature->get<double>() > 0) || !std::isfinite(temperature->get<double>())) {
      return std::unexpected(reader->Refused(
          "its temperature is not a finite number above 0 beside the squared loss"));
    }
    model->SetTemperature(temperature->get<double>());
  }
  // A missing or non-string field leaves the weights description empty and does not refuse the
  // file.
  if (const nlohmann::json* weights = reader->Field(header, "weights");
      weights != nullptr && weights->is_string())
    model->SetWeights(weights->get<std::string>());
  auto provenance = reader->ReadProvenance(parts->documents);
  if (!provenance) return std::unexpected(std::move(provenance.error()));
  return DecodedClassModel{std::move(*model), std::move(*provenance)};
}

}  // namespace termmodel

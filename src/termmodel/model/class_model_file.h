// termmodel/class_model_file: a ClassModel as a model file of kind "terms"
// with classes: the terms kind's header and arrays (termmodel/model_file)
// with `classes` (k, the number of classes) and `class_counts` (the training
// documents of each) in the header, an array `classes` of the k class
// values, and `theta` holding k blocks of m + 1 values (docs/file-formats.md,
// "Classes"). A reader of the terms kind without classes refuses such a file
// (its theta has another size), never misreads it.
//
// Reading refuses what the terms kind refuses, and a `classes` count outside
// 2 .. kMaxClasses, class values not finite and strictly ascending, counts of
// another number or negative, and components other than 0.
#ifndef TRC_TERMMODEL_CLASS_MODEL_FILE_H_
#define TRC_TERMMODEL_CLASS_MODEL_FILE_H_

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "modelfile/provenance.h"
#include "termmodel/model/class_model.h"

namespace termmodel {

// Whether a terms file's header says it holds classes.
bool HasClasses(const nlohmann::json& header);

std::string EncodeClassModelFile(const ClassModel& model, const modelfile::Provenance& provenance);

struct DecodedClassModel {
  ClassModel model;
  modelfile::Provenance provenance;
};
std::expected<DecodedClassModel, std::string> DecodeClassModelFile(
    std::string_view bytes, std::optional<nlohmann::json> peekedHeader = {});

}  // namespace termmodel

#endif  // TRC_TERMMODEL_CLASS_MODEL_FILE_H_

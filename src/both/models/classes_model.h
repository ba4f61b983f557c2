// models/classes_model: the terms kind with classes (termmodel::ClassModel)
// behind models::Model, loaded from its file or fitted here. Its Score is the
// predicted class's value; ScoreClasses gives every class's score.
#ifndef TRC_MODELS_CLASSES_MODEL_H_
#define TRC_MODELS_CLASSES_MODEL_H_

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "both/models/model.h"
#include "termmodel/model/class_fit.h"
#include "termmodel/model/class_model.h"

namespace models {

std::unique_ptr<Model> MakeClassesModel(termmodel::ClassModel model,
                                        modelfile::Provenance provenance,
                                        std::optional<termmodel::ClassFitReport> report = {},
                                        std::vector<double> trainingScores = {});

// The model of classes behind `model`, or null for a model of one score.
const termmodel::ClassModel* ClassModelOf(const Model& model);

// out[i·k + c] = P(class c) of texts[i] (termmodel::ClassProbabilities of
// its ScoreClasses row), k = model.classes().size(); every model of classes
// has them. out.size() == texts.size()·k.
void ClassProbabilities(Model& model, std::span<const std::string_view> texts,
                        std::span<double> out);

}  // namespace models

#endif  // TRC_MODELS_CLASSES_MODEL_H_

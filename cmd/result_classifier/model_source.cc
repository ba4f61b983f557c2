/*
 * Gets a model ready for use in one of two ways, from a model file or by a rebuild from the
 * training file and the weight files, and can write the rebuilt one out as a model file. Both
 * rebuilds go through the same helper, so a model that fails the settled check is neither returned
 * nor exported. Errors travel up as text in std::expected; LoadModel leaves the printing to its
 * caller, while Export prints them and returns an exit status.
 */
#include "result_classifier/model_source.h"

#include <utility>

#include "base/fileio/fileio.h"
#include "modelfile/container.h"
#include "result_classifier/output.h"
#include "trainer/scoring/settled.h"

namespace result_classifier {
namespace {

// The model rebuilt from `inputs` (the files read together), refused when its
// training diverged.
std::expected<scoring::RebuiltModel, std::string> Rebuild(const training::Settings& settings,
                                                          scoring::ModelInputs inputs) {
  auto rebuilt = scoring::RebuildModel(settings, std::move(inputs));
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  if (auto settled = scoring::CheckSettled(rebuilt->model.parameters(), rebuilt->labels,
                                           "the model in " + settings.weightFiles.classifier);
      !settled) {
    return std::unexpected(std::move(settled.error()));
  }
  return rebuilt;
}

}  // namespace

std::expected<LoadedModel, std::string> LoadModel(const training::Settings& settings,
                                                  const std::string& modelFile) {
  if (modelFile.empty()) {
    auto inputs = scoring::ReadModelInputs(settings.trainingFile, settings.weightFiles);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto rebuilt = Rebuild(settings, std::move(*inputs));
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    modelfile::Provenance provenance{rebuilt->documents, rebuilt->labels, settings.trainingFile,
                                     ""};
    // Only the model member has been moved from, so the labels can still be read here.
    return LoadedModel{models::MakeLsiModel(std::move(rebuilt->model), std::move(provenance)),
                       rebuilt->labels, "the model in " + settings.weightFiles.classifier};
  }
  auto loaded = models::Load(modelFile);
  if (!loaded) return std::unexpected(std::move(loaded.error().message));
  // Copied out first: the next line moves the pointer out of `loaded`, and the initialisers in
  // braces run left to right, so reading the labels there would go through a null pointer.
  const modelfile::LabelSummary labels = loaded->get()->provenance().labels;
  return LoadedModel{std::move(*loaded), labels, "the model in " + modelFile};
}

int Export(const training::Settings& settings, const std::string& file) {
  // One read of the training file serves both its hash and the rebuild.
  auto inputs = scoring::ReadModelInputs(settings.trainingFile, settings.weightFiles);
  if (!inputs) {
    Complain(inputs.error());
    return kExitBadInput;
  }
  // Hashed before the rebuild, which takes the inputs, training text included, by move.
  std::string trainingSha256 = modelfile::Sha256Hex(inputs->training);
  auto rebuilt = Rebuild(settings, std::move(*inputs));
  if (!rebuilt) {
    Complain(rebuilt.error());
    return kExitBadInput;
  }
  modelfile::Provenance provenance{rebuilt->documents, rebuilt->labels, settings.trainingFile,
                                   std::move(trainingSha256)};
  const auto model = models::MakeLsiModel(std::move(rebuilt->model), provenance);
  if (auto saved = models::Save(*model, file, std::nullopt, std::nullopt); !saved) {
    Complain(saved.error().message);
    return kExitBadInput;
  }
  return kExitOk;
}

}  // namespace result_classifier

#include "result_classifier/model_source.h"

#include <utility>

#include "base/fileio/fileio.h"
#include "result_classifier/output.h"
#include "trainer/scoring/model_file.h"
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
    return LoadedModel{std::make_unique<models::LsiScorer>(std::move(rebuilt->model)),
                       rebuilt->labels, "the model in " + settings.weightFiles.classifier};
  }
  auto bytes = fileio::ReadWholeFile(modelFile);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto loaded = models::LoadModelFile(*bytes, modelFile);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return LoadedModel{std::move(loaded->scorer), loaded->provenance.labels,
                     "the model in " + modelFile};
}

int Export(const training::Settings& settings, const std::string& file) {
  // One read of the training file serves both its hash and the rebuild.
  auto inputs = scoring::ReadModelInputs(settings.trainingFile, settings.weightFiles);
  if (!inputs) {
    Complain(inputs.error());
    return kExitBadInput;
  }
  std::string trainingSha256 = scoring::Sha256Hex(inputs->training);
  auto rebuilt = Rebuild(settings, std::move(*inputs));
  if (!rebuilt) {
    Complain(rebuilt.error());
    return kExitBadInput;
  }
  const scoring::Provenance provenance{rebuilt->documents, rebuilt->labels, settings.trainingFile,
                                       std::move(trainingSha256)};
  if (auto written = fileio::WriteFileAtomically(
          file, scoring::EncodeModelFile(rebuilt->model, provenance), 0666);
      !written) {
    Complain(written.error());
    return kExitBadInput;
  }
  return kExitOk;
}

}  // namespace result_classifier

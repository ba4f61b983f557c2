#include "result_classifier/model_source.h"

#include <utility>

#include "fileio/fileio.h"
#include "result_classifier/output.h"
#include "scoring/model_file.h"

namespace result_classifier {

std::expected<LoadedModel, std::string> LoadModel(const training::Settings& settings,
                                                  const std::string& modelFile) {
  if (modelFile.empty()) {
    auto rebuilt = scoring::RebuildModel(settings);
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    return LoadedModel{std::move(rebuilt->model), rebuilt->labels,
                       "the model in " + settings.classifierWeightsFile};
  }
  auto bytes = fileio::ReadWholeFile(modelFile);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = scoring::DecodeModelFile(*bytes);
  if (!decoded) return std::unexpected(modelFile + ": " + decoded.error());
  return LoadedModel{std::move(decoded->model), decoded->provenance.labels,
                     "the model in " + modelFile};
}

int Export(const training::Settings& settings, const std::string& file) {
  auto training = fileio::ReadWholeFile(settings.trainingFile);
  if (!training) {
    Complain(training.error());
    return kExitBadInput;
  }
  auto rebuilt = scoring::RebuildModel(settings);
  if (!rebuilt) {
    Complain(rebuilt.error());
    return kExitBadInput;
  }
  const scoring::Provenance provenance{rebuilt->documents, rebuilt->labels, settings.trainingFile,
                                       scoring::Sha256Hex(*training)};
  if (auto written =
          fileio::WriteWholeFile(file, scoring::EncodeModelFile(rebuilt->model, provenance), 0666);
      !written) {
    Complain(written.error());
    return kExitBadInput;
  }
  return kExitOk;
}

}  // namespace result_classifier

/*
 * Turns a training file and the two weight files made from it back into a scoring model, or into
 * an error text. RebuildModel reads both weight files, computes the features again from the
 * training texts, and passes them with the files' bytes to CheckWeightFiles; the θ that comes back
 * goes with the features into the model. Failures travel as strings in std::expected, and every
 * mismatch of the weight files is worded by one helper. Nothing is kept between calls.
 */
#include "scoring/rebuild.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <utility>

#include "classifier/weights_file.h"
#include "fileio/fileio.h"
#include "matrix/diagonal_reader.h"

namespace scoring {
namespace {

std::string NotTrainedOn(const training::Settings& s, const std::string& why) {
  return s.tfidfWeightsFile + " and " + s.classifierWeightsFile + " were not trained on " +
         s.trainingFile + " (or are damaged): " + why + "; train again on this file";
}

// The hint after a weight file that cannot be read: only a missing one
// means no model was trained.
std::string TrainFirst(const std::string& path) {
  // The order of the && matters: errno says something about this path only once stat has failed.
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT ? " (train a model first)" : "";
}

}  // namespace

LabelSummary SummariseLabels(std::span<const double> labels) {
  LabelSummary summary;
  summary.count = static_cast<int64_t>(labels.size());
  double sum = 0;
  int64_t ones = 0;
  for (const double y : labels) {
    sum += y;
    if (y == 1) ++ones;
    summary.largestAbs = std::max(summary.largestAbs, std::abs(y));
  }
  // With no labels the mean stays at its initial 0 rather than becoming 0 / 0.
  if (!labels.empty()) summary.mean = sum / static_cast<double>(labels.size());
  // Twice the ones must exceed the count: labels 1, 1, 0 give 4 > 3 and so 1, while 1, 0 give 2 >
  // 2, which is false, and so 0.
  summary.majority = 2 * ones > summary.count ? 1.0 : 0.0;
  return summary;
}

std::expected<std::vector<double>, std::string> CheckWeightFiles(const training::Settings& settings,
                                                                 const matrix::DiagonalMatrix& idf,
                                                                 int64_t k,
                                                                 std::string_view idfFile,
                                                                 std::string_view clfFile) {
  auto stored = matrix::ReadDiagonal(idfFile);
  if (!stored)
    return std::unexpected(NotTrainedOn(
        settings, settings.tfidfWeightsFile + " is not a TF-IDF weights file: " + stored.error()));
  // The sizes must agree before the loop below, which reads both arrays at the same t.
  if (stored->size() != idf.size()) {
    return std::unexpected(NotTrainedOn(
        settings, settings.tfidfWeightsFile + " holds " + std::to_string(stored->size()) +
                      " term weights, the training file gives " + std::to_string(idf.size())));
  }
  for (int64_t t = 0; t < idf.size(); ++t) {
    const double a = stored->values()[static_cast<std::size_t>(t)];
    const double b = idf.values()[static_cast<std::size_t>(t)];
    // Compares bit patterns instead of values: 0.0 and -0.0 count as different, and a NaN matches
    // an identical NaN, where == would say the opposite in both cases.
    if (std::bit_cast<uint64_t>(a) != std::bit_cast<uint64_t>(b)) {
      return std::unexpected(
          NotTrainedOn(settings, "the weight of term " + std::to_string(t) + " differs"));
    }
  }
  auto theta = classifier::ParseWeightsJson(clfFile);
  if (!theta) {
    return std::unexpected(NotTrainedOn(
        settings,
        settings.classifierWeightsFile + " is not a JSON array of numbers: " + theta.error()));
  }
  // θ is the bias followed by one weight for each component, so k = 100 needs 101 numbers.
  if (static_cast<int64_t>(theta->size()) != k + 1) {
    return std::unexpected(NotTrainedOn(
        settings, settings.classifierWeightsFile + " holds " + std::to_string(theta->size()) +
                      " numbers, the model has " + std::to_string(k) + " components and needs " +
                      std::to_string(k + 1)));
  }
  return theta;
}

std::expected<RebuiltModel, std::string> RebuildModel(const training::Settings& settings) {
  // The weight files are read first: without them there is nothing to rebuild for.
  auto idfFile = fileio::ReadWholeFile(settings.tfidfWeightsFile);
  if (!idfFile) return std::unexpected(idfFile.error() + TrainFirst(settings.tfidfWeightsFile));
  auto clfFile = fileio::ReadWholeFile(settings.classifierWeightsFile);
  if (!clfFile)
    return std::unexpected(clfFile.error() + TrainFirst(settings.classifierWeightsFile));

  auto docs = training::ReadTrainingDocuments(settings.trainingFile);
  if (!docs) return std::unexpected(std::move(docs.error().text));
  const LabelSummary labels = SummariseLabels(docs->labels.values);
  // Counted now, because the texts are moved into ComputeFeatures next.
  const auto documents = static_cast<int64_t>(docs->texts.size());
  auto features =
      training::ComputeFeatures(std::move(docs->texts), settings.trainingFile, settings.components,
                                /*keepWeighted=*/true);
  if (!features) {
    // Only a failed factorisation gets a prefix naming the training file; the text of other
    // failures is passed on as it is.
    if (features.error().kind == training::StageError::Kind::kFactorisation) {
      return std::unexpected("rebuilding the model from " + settings.trainingFile +
                             " failed: " + features.error().text);
    }
    return std::unexpected(std::move(features.error().text));
  }
  // k is the row count of the computed features, not settings.components, so θ is measured against
  // the features it will be joined with.
  auto theta = CheckWeightFiles(settings, features->weighting->IdfWeights(), features->lsi.rows(),
                                *idfFile, *clfFile);
  if (!theta) return std::unexpected(std::move(theta.error()));
  auto model = FoldingModel::FromTraining(*features, std::move(*theta));
  if (!model) return std::unexpected(std::move(model.error()));
  return RebuiltModel{std::move(*model), documents, labels};
}

}  // namespace scoring

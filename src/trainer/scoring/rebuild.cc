/*
 * Rebuilds a trained model from its training file and hands it out once the saved weight files
 * agree with what the rebuild computes. Control runs from reading the bytes through parsing,
 * computing features, comparing the term weights and training the classifier again to comparing
 * its parameters, and the folding model is built last. Each stage needs the results of the one
 * before it, and the first failure ends the rebuild with its error text. The stages move large
 * inputs onward, so values needed later are taken out before the move.
 */
#include "trainer/scoring/rebuild.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "base/fileio/fileio.h"
#include "base/numtext/format_float.h"
#include "evaluation/metrics.h"
#include "linalg/matrix/diagonal_reader.h"
#include "trainer/classifier/weights_file.h"

namespace scoring {
namespace {

// Blames both weight files together; `why` then says which check failed and on which file or term.
std::string NotTrainedOn(const std::string& trainingFile, const training::WeightFiles& files,
                         const std::string& why) {
  return files.tfidf + " and " + files.classifier + " were not trained on " + trainingFile +
         " (or are damaged): " + why + "; train again on this file";
}

// The hint after a weight file that cannot be read: only a missing one
// means no model was trained.
std::string TrainFirst(const std::string& path) {
  // stat is a second look at the path after a failed read. errno is consulted only when stat
  // itself failed, so the order of the two tests matters; a file that exists but cannot be read
  // gets no hint.
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT ? " (train a model first)" : "";
}

// Names the classifier file alone: in RebuildModel this text is reached after the term weights
// have already matched, which leaves the labels as the difference.
std::string NotTrainedOnLabels(const std::string& trainingFile, const training::WeightFiles& files,
                               const std::string& why) {
  return files.classifier + " was not trained on the labels of " + trainingFile + ": " + why +
         "; train again on this file";
}

}  // namespace

std::expected<std::vector<double>, std::string> CheckWeightFiles(
    const std::string& trainingFile, const training::WeightFiles& weightFiles,
    const matrix::DiagonalMatrix& idf, int64_t k, std::string_view idfFile,
    std::string_view clfFile) {
  // Wraps the reason as std::unexpected, which converts to this function's return type, so each
  // check below can return it directly.
  const auto notTrainedOn = [&](const std::string& why) {
    return std::unexpected(NotTrainedOn(trainingFile, weightFiles, why));
  };
  auto stored = matrix::ReadDiagonal(idfFile);
  if (!stored)
    return notTrainedOn(weightFiles.tfidf + " is not a TF-IDF weights file: " + stored.error());
  // This must come before the loop, which indexes both arrays by idf.size() and would read past
  // the end of a shorter stored array.
  if (stored->size() != idf.size()) {
    return notTrainedOn(weightFiles.tfidf + " holds " + std::to_string(stored->size()) +
                        " term weights, the training file gives " + std::to_string(idf.size()));
  }
  for (int64_t t = 0; t < idf.size(); ++t) {
    const double a = stored->values()[static_cast<std::size_t>(t)];
    const double b = idf.values()[static_cast<std::size_t>(t)];
    // Comparing the bits is stricter than ==: 0.0 and -0.0 count as different, while two NaNs with
    // the same bits count as equal.
    if (std::bit_cast<uint64_t>(a) != std::bit_cast<uint64_t>(b)) {
      return notTrainedOn("the weight of term " + std::to_string(t) + " differs");
    }
  }
  auto theta = classifier::ParseWeightsJson(clfFile);
  if (!theta) {
    return notTrainedOn(weightFiles.classifier +
                        " is not a JSON array of numbers: " + theta.error());
  }
  // One parameter more than there are components, so k = 2 needs 3 numbers. The values themselves
  // are not judged here; TrainedOnTheseLabels compares them.
  if (static_cast<int64_t>(theta->size()) != k + 1) {
    return notTrainedOn(weightFiles.classifier + " holds " + std::to_string(theta->size()) +
                        " numbers, the model has " + std::to_string(k) + " components and needs " +
                        std::to_string(k + 1));
  }
  return theta;
}

std::expected<void, std::string> TrainedOnTheseLabels(const std::string& trainingFile,
                                                      const training::WeightFiles& weightFiles,
                                                      std::span<const double> stored,
                                                      std::span<const double> trained) {
  for (std::size_t j = 0; j < stored.size(); ++j) {
    // An index past the end of `trained` yields NaN instead of an out-of-range read, so a finite
    // stored parameter there is reported as a mismatch.
    const double want = j < trained.size() ? trained[j] : std::nan("");
    if (std::bit_cast<uint64_t>(stored[j]) != std::bit_cast<uint64_t>(want)) {
      return std::unexpected(NotTrainedOnLabels(
          trainingFile, weightFiles,
          "its parameter " + std::to_string(j) + " is " + numtext::FormatShortest(stored[j]) +
              ", training on " + trainingFile + " gives " + numtext::FormatShortest(want)));
    }
  }
  return {};
}

std::expected<ModelInputs, std::string> ReadModelInputs(const std::string& trainingFile,
                                                        const training::WeightFiles& weightFiles) {
  // Held while the three files are read: the trainer saves the weight files
  // under an exclusive lock on the same directory.
  auto lock = fileio::DirectoryLock::Acquire(fileio::DirectoryOf(weightFiles.classifier),
                                             fileio::DirectoryLock::Mode::kShared);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // The weight files are read first: without them there is nothing to rebuild for.
  ModelInputs inputs;
  // The pairs hold pointers, so although the loop copies each pair, the write through `bytes`
  // lands in `inputs`. A missing TF-IDF file is therefore reported before a missing classifier
  // file.
  for (auto [path, bytes] : {std::pair{&weightFiles.tfidf, &inputs.tfidfWeights},
                             std::pair{&weightFiles.classifier, &inputs.classifierWeights}}) {
    auto read = fileio::ReadWholeFile(*path);
    if (!read) return std::unexpected(read.error() + TrainFirst(*path));
    *bytes = std::move(*read);
  }
  auto training = fileio::ReadWholeFile(trainingFile);
  // This error goes out without the hint to train first, since the path is the user's training
  // file and not something training produces.
  if (!training) return std::unexpected(std::move(training.error()));
  inputs.training = std::move(*training);
  return inputs;
}

std::expected<RebuiltModel, std::string> RebuildModel(const training::Settings& settings,
                                                      ModelInputs inputs) {
  // Only the training bytes are moved out of `inputs`; the two weight strings stay in place for
  // CheckWeightFiles below.
  auto docs = training::ParseTrainingDocuments(settings.trainingFile, std::move(inputs.training),
                                               csv::FieldCountError::kWithCounts);
  if (!docs) return std::unexpected(std::move(docs.error().text));
  // The summary and the document count are taken now because the texts are moved into
  // ComputeFeatures and the labels into TrainClassifier further down.
  const LabelSummary labels = SummariseLabels(docs->labels.values);
  const auto documents = static_cast<int64_t>(docs->texts.size());
  auto features =
      training::ComputeFeatures(std::move(docs->texts), settings.trainingFile, settings.components,
                                /*keepWeighted=*/true);
  if (!features) {
    // A factorisation failure gets a prefix naming the training file; the other kinds pass through
    // with their own text unchanged.
    if (features.error().kind == training::StageError::Kind::kFactorisation) {
      return std::unexpected("rebuilding the model from " + settings.trainingFile +
                             " failed: " + features.error().text);
    }
    return std::unexpected(std::move(features.error().text));
  }
  // `theta` holds the parameters as stored in the file. This runs before the classifier is trained
  // again, so a mismatch in the term weights ends the rebuild without that work.
  auto theta = CheckWeightFiles(settings.trainingFile, settings.weightFiles,
                                features->weighting->IdfWeights(), features->lsi.rows(),
                                inputs.tfidfWeights, inputs.classifierWeights);
  if (!theta) return std::unexpected(std::move(theta.error()));
  // The trainer's classifier stage again, on the same features and labels.
  auto trained =
      training::TrainClassifier(features->lsi, std::move(docs->labels), settings.classifier, {});
  // The features have passed their check by now, so a classifier run that fails on them is
  // reported as weights that do not belong to these labels.
  if (!trained) {
    return std::unexpected(NotTrainedOnLabels(settings.trainingFile, settings.weightFiles,
                                              "training on " + settings.trainingFile +
                                                  " does not finish (" + trained.error().text +
                                                  ")"));
  }
  // This has to run before `theta` is moved into the model below. Once it succeeds, each stored
  // parameter has the same bits as the one just trained.
  if (auto same = TrainedOnTheseLabels(settings.trainingFile, settings.weightFiles, *theta,
                                       trained->Parameters());
      !same)
    return std::unexpected(std::move(same.error()));
  auto model = FoldingModel::FromTraining(*features, std::move(*theta));
  if (!model) return std::unexpected(std::move(model.error()));
  return RebuiltModel{std::move(*model), documents, labels};
}

// The directory lock is released when ReadModelInputs returns, so the long computation that
// follows does not hold up a save.
std::expected<RebuiltModel, std::string> RebuildModel(const training::Settings& settings) {
  auto inputs = ReadModelInputs(settings.trainingFile, settings.weightFiles);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  return RebuildModel(settings, std::move(*inputs));
}

}  // namespace scoring

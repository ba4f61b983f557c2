// scoring/rebuild: the trained model, rebuilt from the training file with the
// trainer's own stages, and checked against the two weight files the trainer
// wrote from it. The trainer's weight files hold neither the vocabulary nor
// the LSI basis, so scoring rebuilds them; the IDF weights it gets must equal
// the TF-IDF weights file byte for byte, or the weight files were not trained
// on this training file; and training the classifier again on the rebuilt
// features (as the trainer does, and cheap once they exist) must give the
// numbers of the classifier weights file bit for bit, or they were not
// trained on this file's labels.
//
// The three files are read together under a shared lock (flock) on the
// directory of the weight files, which the trainer's save holds exclusively
// while it writes them, so a rebuild never sees a half-saved pair.
#ifndef TRC_SCORING_REBUILD_H_
#define TRC_SCORING_REBUILD_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "modelfile/provenance.h"
#include "trainer/scoring/folding_model.h"
#include "trainer/training/settings.h"
#include "trainer/training/stages.h"

namespace scoring {

// What an evaluation needs of the training labels: the baselines (their mean;
// their evaluation::MajorityClass) and their scale; model files keep it.
using modelfile::LabelSummary;
using modelfile::SummariseLabels;

struct RebuiltModel {
  FoldingModel model;
  int64_t documents = 0;
  // The training labels' summary (all zero when a label does not parse).
  LabelSummary labels;
};

// The bytes a rebuild starts from: the training file and the two weight
// files, as read together.
struct ModelInputs {
  std::string training;
  std::string tfidfWeights;
  std::string classifierWeights;
};

// Reads the weight files, then the training file, holding a shared lock on
// the weight files' directory meanwhile (without it when the directory cannot
// be opened, as the trainer saves). The error is the failing file
// operation's text, with "(train a model first)" after a weight file that
// does not exist.
std::expected<ModelInputs, std::string> ReadModelInputs(const std::string& trainingFile,
                                                        const training::WeightFiles& weightFiles);

// Computes the features of `inputs.training` as the trainer does (with the
// settings' components and classifier), checks them against the weight files
// and trains the classifier on them; the settings' paths name the files in
// errors. The error says
// what to fix: a bad training file (the trainer's own text), or weight files
// that do not belong to the training file or to its labels.
std::expected<RebuiltModel, std::string> RebuildModel(const training::Settings& settings,
                                                      ModelInputs inputs);

// ReadModelInputs of the settings' files, then RebuildModel.
std::expected<RebuiltModel, std::string> RebuildModel(const training::Settings& settings);

// The check alone: `idfFile` (the bytes of a TF-IDF weights file) against the
// weights `idf`, and `clfFile` (the text of a classifier weights file) against
// k components. Returns θ, or the error, which names the files by the paths
// given.
//
// TrainedOnTheseLabels: θ read from the classifier weights file against θ
// trained on the rebuilt features; any bit that differs is an error.
std::expected<std::vector<double>, std::string> CheckWeightFiles(
    const std::string& trainingFile, const training::WeightFiles& weightFiles,
    const matrix::DiagonalMatrix& idf, int64_t k, std::string_view idfFile,
    std::string_view clfFile);
std::expected<void, std::string> TrainedOnTheseLabels(const std::string& trainingFile,
                                                      const training::WeightFiles& weightFiles,
                                                      std::span<const double> stored,
                                                      std::span<const double> trained);

}  // namespace scoring

#endif  // TRC_SCORING_REBUILD_H_

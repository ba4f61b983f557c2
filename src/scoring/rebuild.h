// scoring/rebuild: the trained model, rebuilt from the training file with the
// trainer's own stages, and checked against the two weight files the trainer
// wrote from it. The trainer's weight files hold neither the vocabulary nor
// the LSI basis, so scoring rebuilds them; the IDF weights it gets must equal
// the TF-IDF weights file byte for byte, and the classifier weights file must
// hold k + 1 numbers, or the weight files were not trained on this training
// file.
#ifndef TRC_SCORING_REBUILD_H_
#define TRC_SCORING_REBUILD_H_

#include <expected>
#include <string>
#include <vector>

#include "scoring/folding_model.h"
#include "training/settings.h"
#include "training/stages.h"

namespace scoring {

struct RebuiltModel {
  FoldingModel model;
  // The labels of the training records (empty when one does not parse).
  std::vector<double> trainingLabels;
};

// Reads the settings' training file, computes its features as the trainer
// does, and checks them against the settings' weight files. The error says
// what to fix: an unreadable or bad training file (the trainer's own text), a
// missing weight file ("train first"), or weight files that do not belong to
// the training file.
std::expected<RebuiltModel, std::string> RebuildModel(const training::Settings& settings);

// The check alone: `idfFile` (the bytes of a TF-IDF weights file) against the
// weights `idf`, and `clfFile` (the text of a classifier weights file) against
// k components. Returns θ, or the error.
std::expected<std::vector<double>, std::string> CheckWeightFiles(const training::Settings& settings,
                                                                 const matrix::DiagonalMatrix& idf,
                                                                 int64_t k, std::string_view idfFile,
                                                                 std::string_view clfFile);

}  // namespace scoring

#endif  // TRC_SCORING_REBUILD_H_

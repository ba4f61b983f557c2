// scoring/rebuild: the trained model, rebuilt from the training file with the
// trainer's own stages, and checked against the two weight files the trainer
// wrote from it. The trainer's weight files hold neither the vocabulary nor
// the LSI basis, so scoring rebuilds them; the IDF weights it gets must equal
// the TF-IDF weights file byte for byte, and the classifier weights file must
// hold k + 1 numbers, or the weight files were not trained on this training
// file.
#ifndef TRC_SCORING_REBUILD_H_
#define TRC_SCORING_REBUILD_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "scoring/folding_model.h"
#include "training/settings.h"
#include "training/stages.h"

namespace scoring {

// What an evaluation needs of the training labels: the baselines (their mean;
// the more frequent of 1 and anything else, 0 on a tie) and their scale.
struct LabelSummary {
  int64_t count = 0;
  double mean = 0;
  double majority = 0;
  double largestAbs = 0;
};
LabelSummary SummariseLabels(std::span<const double> labels);

struct RebuiltModel {
  FoldingModel model;
  int64_t documents = 0;
  // The training labels' summary (all zero when a label does not parse).
  LabelSummary labels;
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
                                                                 int64_t k,
                                                                 std::string_view idfFile,
                                                                 std::string_view clfFile);

}  // namespace scoring

#endif  // TRC_SCORING_REBUILD_H_

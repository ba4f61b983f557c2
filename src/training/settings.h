// training/settings: every built-in setting of a training run in one place:
// the paths and permission bits of its files and the classifier's
// hyper-parameters. The trainer reads no configuration; other commands that
// reuse its stages start from the same defaults.
#ifndef TRC_TRAINING_SETTINGS_H_
#define TRC_TRAINING_SETTINGS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "pdfcmp/learn.h"
#include "pdfcmp/lsi_pipeline.h"

namespace training {

struct Settings {
  std::string trainingFile = pdfcmp::kTrainingFile;
  std::string classifierWeightsFile = "data/clf.weights";
  std::string tfidfWeightsFile = "data/tfidf.weights";
  // Permission bits the weight files are created with, before the umask.
  mode_t classifierWeightsMode = 0777;
  mode_t tfidfWeightsMode = 0770;

  std::string method = "Batch Gradient Ascent";
  double learningRate = 0.0001;  // α
  double regularization = 6;     // λ
  int64_t iterations = 800;
  int components = pdfcmp::kLsiComponents;  // K, the most LSI components kept
};

}  // namespace training

#endif  // TRC_TRAINING_SETTINGS_H_

// training/settings: every built-in setting of a training run in one place:
// the training file, the weight files (paths and permission bits), the number
// of LSI components and the classifier's hyper-parameters. The trainer reads
// no configuration; every other user of its method (the companion command,
// the benchmarks) reads these same values, never a copy of them.
//
// The settings come in the parts their users take: a function that trains
// takes the ClassifierSettings, one that saves the WeightFiles.
#ifndef TRC_TRAINING_SETTINGS_H_
#define TRC_TRAINING_SETTINGS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "trainer/pdfcmp/learn.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace training {

// How the classifier is fitted to the LSI features.
struct ClassifierSettings {
  std::string method = "Batch Gradient Ascent";  // named in the training report
  double learningRate = 0.0001;                  // α
  double regularization = 6;                     // λ
  int64_t iterations = 800;
};

// Where the trained model is saved, and the permission bits its files are
// created with, before the umask.
struct WeightFiles {
  std::string classifier = "data/clf.weights";
  std::string tfidf = "data/tfidf.weights";
  mode_t classifierMode = 0777;
  mode_t tfidfMode = 0770;
};

struct Settings {
  std::string trainingFile = pdfcmp::kTrainingFile;
  WeightFiles weightFiles;
  int components = pdfcmp::kLsiComponents;  // K, the most LSI components kept
  ClassifierSettings classifier;
};

}  // namespace training

#endif  // TRC_TRAINING_SETTINGS_H_

// training/stages: the training run as four reusable stages (read the
// training file, compute the LSI features, train the classifier, save the
// weight files). Each stage returns its result or a StageError that says what
// kind of failure it is; no stage ends the process or prints anything except
// the training report it is given a sink for. The caller decides what is
// fatal: the trainer (cmd/train_result_classifiers) stops on every kFatal
// error and reports kFactorisation on standard output.
#ifndef TRC_TRAINING_STAGES_H_
#define TRC_TRAINING_STAGES_H_

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/csv/csv.h"
#include "base/trainingfile/document_reader.h"
#include "linalg/matrix/diagonal.h"
#include "linalg/matrix/sparse.h"
#include "trainer/classifier/result_classifier.h"
#include "trainer/lsi/pipeline.h"
#include "trainer/lsi/tfidf_weighting.h"
#include "trainer/training/settings.h"

namespace training {

struct StageError {
  enum class Kind {
    kFatal,          // bad input (a label that does not parse among it), a failed file operation
    kFactorisation,  // the factorisation did not converge
    kTraining,       // training failed: it diverged (or had nothing to learn from)
  };
  Kind kind = Kind::kFatal;
  std::string text;
};

template <typename T>
using StageResult = std::expected<T, StageError>;

// Stage 1's result: the text and the label of every data record, in file
// order. The labels are parsed while the records are at hand, but a label
// that does not parse belongs to the training stage: it is kept in
// labels.error and reported by TrainClassifier, after the feature stage has had
// its say.
struct Labels {
  std::vector<double> values;        // one per record when error is empty
  std::optional<std::string> error;  // the first label that does not parse
};

struct TrainingDocuments {
  std::vector<std::string> texts;  // kept name: the training run hands the texts on by it
  Labels labels;
};

// Reads and parses the training file (header dropped, a lone record kept as
// data). Fails (kFatal) on a file or CSV error, on records with fewer than 5
// fields and on a file with no record. `fieldCountError` is the form of the
// error for a ragged record (csv::Parse).
StageResult<TrainingDocuments> ReadTrainingDocuments(
    const std::string& path, csv::FieldCountError fieldCountError = csv::FieldCountError::kPlain);

// The same for `content`, the bytes of the training file `path` already read.
StageResult<TrainingDocuments> ParseTrainingDocuments(
    const std::string& path, std::string content,
    csv::FieldCountError fieldCountError = csv::FieldCountError::kPlain);

// Stage 2's result: the k x N LSI matrix, the fitted pipeline (its counter
// holds the vocabulary, its reducer the singular values) and the TF-IDF step
// it shares, which holds the IDF weights.
struct Features {
  lsi::LsiMatrix lsi;  // kept name: the training run reads the features by it
  std::shared_ptr<lsi::TfidfWeighting> weighting;
  lsi::LsiPipeline pipeline;
  // The weighted term-document matrix, when asked for.
  matrix::SparseMatrix weighted;
};

// Fits the LSI pipeline of pdfcmp::MakeLsiPipeline, keeping at most
// `components` components, to `texts` (consumed, and released once fitted).
// Fails with kFatal when no text has a counted word (the text names `source`,
// where the texts came from) or OpenBLAS's work buffer cannot be had ("out of
// memory"), and with kFactorisation when the factorisation fails. With
// keepWeighted the weighted matrix is returned too.
StageResult<Features> ComputeFeatures(std::vector<std::string> texts, const std::string& source,
                                      int components, bool keepWeighted = false);

// Feature row d is column d of the k x N LSI matrix.
std::vector<std::vector<double>> FeatureRows(const lsi::LsiMatrix& lsi);

// Trains a ResultClassifier with the settings' method, α, λ and iterations on
// the feature rows of `lsi` and the documents' labels, writing the training
// report to `report` (which may be empty). Fails (kFatal) with the label
// error kept by stage 1, or with the training error.
StageResult<classifier::ResultClassifier> TrainClassifier(const lsi::LsiMatrix& lsi, Labels labels,
                                                          const ClassifierSettings& settings,
                                                          classifier::ReportSink report);

// Stages 2 and 3 composed, as every user of the trainer's method runs them:
// the features of `texts` (named by `source` in errors) with at most
// `components` components, then the classifier trained on them and on
// `labels` with `settings`, its report written to `report`. Errors
// are the stages' own, in the order the stages meet them; the caller decides
// what each kind means.
struct TrainedMethod {
  Features features;
  classifier::ResultClassifier classifier;
};
StageResult<TrainedMethod> TrainMethod(std::vector<std::string> texts, Labels labels,
                                       const std::string& source, int components,
                                       const ClassifierSettings& settings,
                                       classifier::ReportSink report, bool keepWeighted = false);

// Writes the classifier weights file, then the TF-IDF weights file (created
// or truncated in place, with the permission bits of `files`, existing files
// keeping theirs, a symbolic link written through). Runs that save into the
// same directory at the same time take turns: the stage holds an exclusive
// advisory lock (flock) on that directory while it writes, so the pair of
// files on disk always comes from one run. Fails (kFatal) with the text of
// the first file operation that failed.
StageResult<void> SaveWeights(const classifier::ResultClassifier& clf,
                              const matrix::DiagonalMatrix& idf, const WeightFiles& files);

}  // namespace training

#endif  // TRC_TRAINING_STAGES_H_

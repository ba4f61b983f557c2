#include "train_result_classifiers/run.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "classifier/result_classifier.h"
#include "classifier/weights_file.h"
#include "fileio/fileio.h"
#include "lsi/pipeline.h"
#include "matrix/diagonal_writer.h"
#include "numtext/parse_float.h"
#include "numtext/quote.h"
#include "lsi/tfidf_weighting.h"
#include "pdfcmp/learn.h"
#include "pdfcmp/lsi_pipeline.h"

namespace {

const std::string kTrainingFile = pdfcmp::kTrainingFile;
const std::string kClassifierWeightsFile = "data/clf.weights";
const std::string kTfidfWeightsFile = "data/tfidf.weights";

constexpr const char* kTrainingMethod = "Batch Gradient Ascent";
constexpr double kLearningRate = 0.0001;
constexpr double kRegularization = 6;
constexpr int64_t kIterations = 800;

// A record must reach the label field.
void CheckFieldCount(const std::vector<pdfcmp::TrainingRecord>& df) {
  if (df.empty() || df.front().size() > pdfcmp::kLabelField) return;
  fileio::FatalStop(kTrainingFile + ": its records have " + std::to_string(df.front().size()) +
                    (df.front().size() == 1 ? " field" : " fields") +
                    ", but at least 5 are needed: the text is field 3 and the label field 4, "
                    "counting from 0");
}

// The label's content, quoted; a long one is cut after its first
// kLabelShown bytes (at a character boundary) and its length given, so that
// a runaway field does not flood the terminal.
std::string QuoteLabel(std::string_view field) {
  constexpr std::size_t kLabelShown = 200;
  if (field.size() <= kLabelShown) return numtext::QuoteForMessage(field);
  std::size_t cut = kLabelShown;
  while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
  return numtext::QuoteForMessage(field.substr(0, cut)) + "... (" + std::to_string(field.size()) +
         " bytes)";
}

// One label per record, from the label field; the error names the first
// record whose label does not parse, its line and its content.
std::expected<std::vector<double>, std::string> ParseLabels(
    const std::vector<pdfcmp::TrainingRecord>& df, const std::vector<std::size_t>& lines) {
  std::vector<double> labels;
  labels.reserve(df.size());
  for (std::size_t i = 0; i < df.size(); ++i) {
    const std::string& field = df[i][pdfcmp::kLabelField];
    auto label = numtext::ParseFloat(field);
    if (!label) {
      return std::unexpected(kTrainingFile + ": record on line " + std::to_string(lines[i]) +
                             ": parsing label " + QuoteLabel(field) + ": " + label.error());
    }
    labels.push_back(*label);
  }
  return labels;
}

// Feature row d is column d of the k x N LSI matrix.
std::vector<std::vector<double>> FeatureRows(const lsi::LsiMatrix& lsi) {
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(lsi.cols()));
  const double* values = lsi.data();
  for (int64_t d = 0; d < lsi.cols(); ++d) {
    const double* column = values + d * lsi.rows();
    rows[static_cast<std::size_t>(d)].assign(column, column + lsi.rows());
  }
  return rows;
}

}  // namespace

void TrainResultClassifiersGo() {
  // Stage 1: the training data.
  std::vector<std::size_t> recordLines;
  auto df = pdfcmp::ReadTextTrainingData(kTrainingFile, &recordLines);
  if (!df) fileio::FatalStop(df.error());
  CheckFieldCount(*df);

  // Stage 2: the LSI features.
  if (df->empty()) {
    fileio::FatalStop(kTrainingFile + " holds no record: there is no text to learn from");
  }
  auto transformer = std::make_shared<lsi::TfidfWeighting>();
  lsi::LsiPipeline lsiPipeline = pdfcmp::MakeLsiPipeline(transformer);
  std::vector<std::string> texts;
  texts.reserve(df->size());
  for (auto& record : *df) texts.push_back(std::move(record[pdfcmp::kTextField]));
  // The labels are read now so that the records can go before the features
  // are computed; a bad label still stops the run only after that, as the
  // training stage's own error.
  auto labels = ParseLabels(*df, recordLines);
  std::vector<pdfcmp::TrainingRecord>().swap(*df);
  std::vector<std::size_t>().swap(recordLines);
  auto lsi = lsiPipeline.FitTransform(texts);
  std::vector<std::string>().swap(texts);
  if (!lsi && lsiPipeline.counter().VocabularySize() == 0) {
    fileio::FatalStop("no text in " + kTrainingFile +
                      " has a word to count (a run of letters that is not a stop word): "
                      "there are no features to learn from");
  }
  if (!lsi) {
    fileio::WriteStdout("Failed to process documents because " + lsi.error());
    return;
  }

  // Stage 3: training.
  std::vector<std::vector<double>> testX = FeatureRows(*lsi);
  if (!labels) fileio::FatalStop(labels.error());
  std::vector<double> testY = std::move(*labels);
  auto clf = classifier::ResultClassifier::Create(
      kTrainingMethod, kLearningRate, kRegularization, kIterations, std::move(testX),
      std::move(testY), [](std::string_view text) { fileio::WriteStdout(text); });
  if (auto trained = clf.Train(); !trained) fileio::FatalStop(trained.error());

  // Stage 4: the weight files.
  if (auto saved = classifier::SaveClassifierWeights(clf, kClassifierWeightsFile); !saved) {
    fileio::FatalStop(saved.error());
  }
  auto tfidfFile = fileio::File::Create(kTfidfWeightsFile, 0770);
  if (!tfidfFile) fileio::FatalStop(tfidfFile.error());
  auto toFile = [&](std::string_view piece, std::size_t* n) { return tfidfFile->Write(piece, n); };
  if (auto written = matrix::WriteDiagonal(transformer->IdfWeights(), toFile, nullptr); !written) {
    fileio::FatalStop(written.error());
  }
  // Closed here rather than at exit, so that an error the system reports only
  // on close is not lost behind "Model saved.".
  if (auto closed = tfidfFile->Close(); !closed) fileio::FatalStop(closed.error());
  fileio::WriteStdout("Model saved.\n");
}

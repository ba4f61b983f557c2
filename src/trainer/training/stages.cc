/*
 * Carries a training run from file to saved weights, each step handing its result to the next by
 * value or move, with no state shared between calls. A failure comes back as a StageError whose
 * kind is chosen here from the lower layer's error. A label that does not parse is the exception:
 * it travels inside the documents and surfaces only when the classifier is about to be trained.
 * The weight files are written under a directory lock.
 */
#include "trainer/training/stages.h"

#include <utility>

#include "base/fileio/fileio.h"
#include "base/trainingfile/layout.h"
#include "linalg/matrix/diagonal_writer.h"
#include "trainer/classifier/weights_file.h"
#include "trainer/pdfcmp/learn.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace training {
namespace {

StageError Fatal(std::string text) { return StageError{StageError::Kind::kFatal, std::move(text)}; }

// One label per record, from the label field; the error names the first
// record whose label does not parse, its line and its content.
Labels ParseLabels(const std::string& path, const std::vector<pdfcmp::TrainingRecord>& records,
                   const std::vector<std::size_t>& lines) {
  Labels labels;
  labels.values.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto label = trainingfile::ParseLabel(records[i][trainingfile::kLabelField], path, lines[i]);
    if (!label) {
      // Drops the labels parsed so far, so the result holds either one value per record or an
      // error, never a partial list.
      labels.values.clear();
      labels.error = std::move(label.error());
      return labels;
    }
    labels.values.push_back(*label);
  }
  return labels;
}

// The records of the training file `path` (or the error reading or parsing
// it) as the training stages take them.
StageResult<TrainingDocuments> ToDocuments(
    const std::string& path,
    std::expected<std::vector<pdfcmp::TrainingRecord>, std::string> records,
    const std::vector<std::size_t>& recordLines) {
  if (!records) return std::unexpected(Fatal(std::move(records.error())));
  // kLabelField is an index, so a record needs at least one field more than its value. The empty()
  // test comes first because front() on an empty vector is undefined.
  if (!records->empty() && records->front().size() <= trainingfile::kLabelField) {
    return std::unexpected(Fatal(trainingfile::TooFewFields(path, records->front().size())));
  }
  if (records->empty()) {
    return std::unexpected(Fatal(trainingfile::NoRecord(path)));
  }
  TrainingDocuments docs;
  docs.texts.reserve(records->size());
  // Only the text field is moved out. The label field of each record stays intact, which the
  // ParseLabels call below depends on.
  for (auto& record : *records) docs.texts.push_back(std::move(record[trainingfile::kTextField]));
  // A bad label does not fail this function: the error stays in docs.labels for TrainClassifier to
  // return.
  docs.labels = ParseLabels(path, *records, recordLines);
  return docs;
}

}  // namespace

StageResult<TrainingDocuments> ReadTrainingDocuments(const std::string& path,
                                                     csv::FieldCountError fieldCountError) {
  // Filled by the parser in step with the records and used only to name the line of a bad label.
  std::vector<std::size_t> recordLines;
  // Kept name: `records`, the training run's name for what was read.
  auto records = pdfcmp::ReadTextTrainingData(path, &recordLines, fieldCountError);
  return ToDocuments(path, std::move(records), recordLines);
}

// No file is opened here: `path` serves only to name the source in error texts.
StageResult<TrainingDocuments> ParseTrainingDocuments(const std::string& path, std::string content,
                                                      csv::FieldCountError fieldCountError) {
  std::vector<std::size_t> recordLines;
  auto records = pdfcmp::ParseTextTrainingData(std::move(content), &recordLines, fieldCountError);
  return ToDocuments(path, std::move(records), recordLines);
}

StageResult<Features> ComputeFeatures(std::vector<std::string> texts, const std::string& source,
                                      int components, bool keepWeighted) {
  // The pipeline and the returned Features point to this same object, so the IDF weights fitted
  // inside the pipeline can be read from it afterwards.
  auto weighting = std::make_shared<lsi::TfidfWeighting>();
  lsi::LsiPipeline pipeline = pdfcmp::MakeLsiPipeline(weighting, components);
  matrix::SparseMatrix weighted;
  auto lsi = pipeline.FitTransform(texts, keepWeighted ? &weighted : nullptr);
  // Swapping with a temporary frees the strings and the vector's own buffer at once, where clear()
  // would keep the buffer. It comes before the error check, so both outcomes release the texts.
  std::vector<std::string>().swap(texts);
  if (!lsi) {
    // The first two kinds return kFatal from inside the switch. A failed factorisation breaks out
    // to the return below it, and so would a kind added later without a case.
    switch (lsi.error().kind) {
      case lsi::PipelineError::Kind::kNothingToFactorise:
        return std::unexpected(
            Fatal("no text in " + source +
                  " has a word to count (a run of letters that is not a stop word): "
                  "there are no features to learn from"));
      case lsi::PipelineError::Kind::kOutOfMemory:
        return std::unexpected(Fatal(std::move(lsi.error().text)));
      case lsi::PipelineError::Kind::kFactorisationFailed:
        break;
    }
    return std::unexpected(
        StageError{StageError::Kind::kFactorisation, std::move(lsi.error().text)});
  }
  // Initialised by position, so the order must match the members of Features. `weighted` is still
  // default-constructed unless keepWeighted was set.
  return Features{std::move(*lsi), std::move(weighting), std::move(pipeline), std::move(weighted)};
}

std::vector<std::vector<double>> FeatureRows(const lsi::LsiMatrix& lsi) {
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(lsi.cols()));
  const double* values = lsi.data();
  for (int64_t d = 0; d < lsi.cols(); ++d) {
    // The values lie column after column, so document d starts at d · rows: with 2 components,
    // document 3 is values[6] and values[7].
    const double* column = values + d * lsi.rows();
    rows[static_cast<std::size_t>(d)].assign(column, column + lsi.rows());
  }
  return rows;
}

StageResult<classifier::ResultClassifier> TrainClassifier(const lsi::LsiMatrix& lsi, Labels labels,
                                                          const ClassifierSettings& settings,
                                                          classifier::ReportSink report) {
  // Kept name: `testX`, the training run's name for the rows it trains on.
  std::vector<std::vector<double>> testX = FeatureRows(lsi);
  // Must come before Create: after a label error labels.values is empty and would not match the
  // feature rows.
  if (labels.error) return std::unexpected(Fatal(std::move(*labels.error)));
  auto clf = classifier::ResultClassifier::Create(
      settings.method, settings.learningRate, settings.regularization, settings.iterations,
      std::move(testX), std::move(labels.values), std::move(report));
  // Only a failure of the training itself gets kTraining; the label error above is kFatal.
  if (auto trained = clf.Train(); !trained)
    return std::unexpected(StageError{StageError::Kind::kTraining, std::move(trained.error())});
  return clf;
}

StageResult<TrainedMethod> TrainMethod(std::vector<std::string> texts, Labels labels,
                                       const std::string& source, int components,
                                       const ClassifierSettings& settings,
                                       classifier::ReportSink report, bool keepWeighted) {
  auto features = ComputeFeatures(std::move(texts), source, components, keepWeighted);
  // Returning here means a feature error wins over a bad label, which is not looked at until
  // TrainClassifier.
  if (!features) return std::unexpected(std::move(features.error()));
  auto clf = TrainClassifier(features->lsi, std::move(labels), settings, std::move(report));
  if (!clf) return std::unexpected(std::move(clf.error()));
  // TrainClassifier only read the features through a const reference, so they are still whole and
  // can be moved into the result.
  return TrainedMethod{std::move(*features), std::move(*clf)};
}

StageResult<void> SaveWeights(const classifier::ResultClassifier& clf,
                              const matrix::DiagonalMatrix& idf, const WeightFiles& files) {
  // `lock` has to stay a named local: it is held until the function returns, after the TF-IDF file
  // is closed. Only the classifier file's directory is locked, so the two paths must share a
  // directory for the lock to cover both.
  auto lock = fileio::DirectoryLock::Acquire(fileio::DirectoryOf(files.classifier),
                                             fileio::DirectoryLock::Mode::kExclusive);
  if (!lock) return std::unexpected(Fatal(std::move(lock.error())));
  // Written first, so when this fails the TF-IDF file has not been opened or truncated.
  if (auto saved = classifier::SaveClassifierWeights(clf, files.classifier, files.classifierMode);
      !saved) {
    return std::unexpected(Fatal(std::move(saved.error())));
  }
  auto tfidfFile = fileio::File::Create(files.tfidf, files.tfidfMode);
  if (!tfidfFile) return std::unexpected(Fatal(std::move(tfidfFile.error())));
  // Adapts the open file to the sink WriteDiagonal writes to. It captures tfidfFile by reference,
  // so the file must outlive that call.
  auto toFile = [&](std::string_view piece, std::size_t* n) { return tfidfFile->Write(piece, n); };
  if (auto written = matrix::WriteDiagonal(idf, toFile, nullptr); !written) {
    return std::unexpected(Fatal(std::move(written.error())));
  }
  // Closed here rather than at exit, so that an error the system reports only
  // on close is not lost behind "Model saved.".
  if (auto closed = tfidfFile->Close(); !closed)
    return std::unexpected(Fatal(std::move(closed.error())));
  return {};
}

}  // namespace training

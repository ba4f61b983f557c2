/*
 * Takes a training file from its records to saved weights, in steps that each return a value or a
 * StageError. Reading yields texts and labels, ComputeFeatures turns the texts into an LSI matrix,
 * TrainClassifier fits on that matrix and the labels, and SaveWeights writes the classifier and
 * the idf diagonal. A label that does not parse does not stop the reading: the error travels
 * inside Labels until TrainClassifier returns it, so a failure in ComputeFeatures is reported
 * first.
 */
#include "training/stages.h"

#include <utility>

#include "classifier/weights_file.h"
#include "fileio/fileio.h"
#include "matrix/diagonal_writer.h"
#include "numtext/parse_float.h"
#include "numtext/quote.h"
#include "pdfcmp/learn.h"
#include "pdfcmp/lsi_pipeline.h"

namespace training {
namespace {

StageError Fatal(std::string text) { return StageError{StageError::Kind::kFatal, std::move(text)}; }

// The label's content, quoted; a long one is cut after its first
// kLabelShown bytes (at a character boundary) and its length given, so that
// a runaway field does not flood the terminal.
std::string QuoteLabel(std::string_view field) {
  constexpr std::size_t kLabelShown = 200;
  if (field.size() <= kLabelShown) return numtext::QuoteForMessage(field);
  // field[cut] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx), the
  // cut would split a character, so it moves back. With a two-byte character at bytes 199 and 200,
  // cut goes from 200 to 199 and the whole character is dropped.
  std::size_t cut = kLabelShown;
  while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
  return numtext::QuoteForMessage(field.substr(0, cut)) + "... (" + std::to_string(field.size()) +
         " bytes)";
}

// One label per record, from the label field; the error names the first
// record whose label does not parse, its line and its content.
Labels ParseLabels(const std::string& path, const std::vector<pdfcmp::TrainingRecord>& df,
                   const std::vector<std::size_t>& lines) {
  Labels labels;
  labels.values.reserve(df.size());
  for (std::size_t i = 0; i < df.size(); ++i) {
    const std::string& field = df[i][pdfcmp::kLabelField];
    auto label = numtext::ParseFloat(field);
    if (!label) {
      // Drops the labels parsed so far, so values is never a partial list when error is set.
      labels.values.clear();
      labels.error = path + ": record on line " + std::to_string(lines[i]) + ": parsing label " +
                     QuoteLabel(field) + ": " + label.error();
      return labels;
    }
    labels.values.push_back(*label);
  }
  return labels;
}

// The records `df` of the training file `path` (or the error reading or
// parsing it) as the training stages take them.
StageResult<TrainingDocuments> ToDocuments(
    const std::string& path, std::expected<std::vector<pdfcmp::TrainingRecord>, std::string> df,
    const std::vector<std::size_t>& recordLines) {
  if (!df) return std::unexpected(Fatal(std::move(df.error())));
  // Only the first record's width is checked, so the indexing by field further down relies on all
  // records being equally wide.
  if (!df->empty() && df->front().size() <= pdfcmp::kLabelField) {
    return std::unexpected(Fatal(pdfcmp::TooFewFields(path, df->front().size())));
  }
  if (df->empty()) {
    return std::unexpected(Fatal(path + " holds no record: there is no text to learn from"));
  }
  TrainingDocuments docs;
  docs.texts.reserve(df->size());
  // Moves out just the text field; the label fields stay in df for ParseLabels on the next line.
  for (auto& record : *df) docs.texts.push_back(std::move(record[pdfcmp::kTextField]));
  docs.labels = ParseLabels(path, *df, recordLines);
  return docs;
}

}  // namespace

StageResult<TrainingDocuments> ReadTrainingDocuments(const std::string& path) {
  std::vector<std::size_t> recordLines;
  auto df = pdfcmp::ReadTextTrainingData(path, &recordLines);
  return ToDocuments(path, std::move(df), recordLines);
}

StageResult<TrainingDocuments> ParseTrainingDocuments(const std::string& path,
                                                      std::string content) {
  std::vector<std::size_t> recordLines;
  auto df = pdfcmp::ParseTextTrainingData(std::move(content), &recordLines);
  return ToDocuments(path, std::move(df), recordLines);
}

StageResult<Features> ComputeFeatures(std::vector<std::string> texts, const std::string& source,
                                      bool keepWeighted) {
  // Shared between the pipeline and the returned Features, so the caller holds the same weighting
  // object the pipeline was built with.
  auto weighting = std::make_shared<lsi::TfidfWeighting>();
  lsi::LsiPipeline pipeline = pdfcmp::MakeLsiPipeline(weighting);
  // Stays empty unless keepWeighted is set, because the pipeline is then given no place to put it.
  matrix::SparseMatrix weighted;
  auto lsi = pipeline.FitTransform(texts, keepWeighted ? &weighted : nullptr);
  // Swapping with an empty temporary gives the texts' memory back at once, where clear() would
  // keep the vector's capacity. Nothing below needs them: the error message uses source.
  std::vector<std::string>().swap(texts);
  if (!lsi) {
    if (lsi.error().kind == lsi::PipelineError::Kind::kNothingToFactorise) {
      return std::unexpected(
          Fatal("no text in " + source +
                " has a word to count (a run of letters that is not a stop word): "
                "there are no features to learn from"));
    }
    // The one error here that is not kFatal, so a caller can tell a failed factorisation from bad
    // input.
    return std::unexpected(
        StageError{StageError::Kind::kFactorisation, std::move(lsi.error().text)});
  }
  return Features{std::move(*lsi), std::move(weighting), std::move(pipeline), std::move(weighted)};
}

// Copies the matrix into one vector per document. Columns lie one after another in memory, each
// lsi.rows() values long: with 3 rows and 2 columns, document 1 starts at values + 3 and takes
// values[3] to values[5].
std::vector<std::vector<double>> FeatureRows(const lsi::LsiMatrix& lsi) {
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(lsi.cols()));
  const double* values = lsi.data();
  for (int64_t d = 0; d < lsi.cols(); ++d) {
    const double* column = values + d * lsi.rows();
    rows[static_cast<std::size_t>(d)].assign(column, column + lsi.rows());
  }
  return rows;
}

StageResult<classifier::ResultClassifier> TrainClassifier(const lsi::LsiMatrix& lsi, Labels labels,
                                                          const Settings& settings,
                                                          classifier::ReportSink report) {
  std::vector<std::vector<double>> testX = FeatureRows(lsi);
  // Must come before labels.values is used, since that list is empty when error is set.
  if (labels.error) return std::unexpected(Fatal(std::move(*labels.error)));
  auto clf = classifier::ResultClassifier::Create(
      settings.method, settings.learningRate, settings.regularization, settings.iterations,
      std::move(testX), std::move(labels.values), std::move(report));
  if (auto trained = clf.Train(); !trained)
    return std::unexpected(Fatal(std::move(trained.error())));
  return clf;
}

StageResult<void> SaveWeights(const classifier::ResultClassifier& clf,
                              const matrix::DiagonalMatrix& idf, const Settings& settings) {
  // Held until the function returns, so it spans both writes. It is taken on the classifier file's
  // directory; the default settings put both files in the same one.
  auto lock = fileio::DirectoryLock::Acquire(fileio::DirectoryOf(settings.classifierWeightsFile),
                                             fileio::DirectoryLock::Mode::kExclusive);
  if (!lock) return std::unexpected(Fatal(std::move(lock.error())));
  // Written first: if this fails, the function returns before the tf-idf file is created.
  if (auto saved = classifier::SaveClassifierWeights(clf, settings.classifierWeightsFile,
                                                     settings.classifierWeightsMode);
      !saved) {
    return std::unexpected(Fatal(std::move(saved.error())));
  }
  auto tfidfFile = fileio::File::Create(settings.tfidfWeightsFile, settings.tfidfWeightsMode);
  if (!tfidfFile) return std::unexpected(Fatal(std::move(tfidfFile.error())));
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

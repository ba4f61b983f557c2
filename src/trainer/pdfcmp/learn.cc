/*
 * Parses labelled training data as CSV and drops the header. Reading from a path only adds the
 * file access and its error, so both entry points share one header rule.
 */
#include "trainer/pdfcmp/learn.h"

#include <utility>

#include "base/fileio/fileio.h"

namespace pdfcmp {

std::expected<std::vector<TrainingRecord>, std::string> ReadTextTrainingData(
    const std::string& path, std::vector<std::size_t>* recordLines,
    csv::FieldCountError fieldCountError) {
  auto content = fileio::ReadWholeFile(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return ParseTextTrainingData(std::move(*content), recordLines, fieldCountError);
}

std::expected<std::vector<TrainingRecord>, std::string> ParseTextTrainingData(
    std::string content, std::vector<std::size_t>* recordLines,
    csv::FieldCountError fieldCountError) {
  auto records = csv::Parse(std::move(content), recordLines, fieldCountError);
  if (!records) return std::unexpected(std::move(records.error()));
  // The number of records alone decides, not their contents.
  if (trainingfile::FirstRecordIsHeader(records->size())) {
    records->erase(records->begin());
    if (recordLines != nullptr) recordLines->erase(recordLines->begin());
  }
  return records;
}

}  // namespace pdfcmp

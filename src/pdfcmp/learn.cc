/*
 * Turns a CSV file, or its bytes, into training records. ReadTextTrainingData only adds the file
 * read and hands the bytes to ParseTextTrainingData, so the header rule lives in one place.
 */
#include "pdfcmp/learn.h"

#include <utility>

#include "fileio/fileio.h"

namespace pdfcmp {

std::expected<std::vector<TrainingRecord>, std::string> ReadTextTrainingData(
    const std::string& path, std::vector<std::size_t>* recordLines) {
  auto content = fileio::ReadWholeFile(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return ParseTextTrainingData(std::move(*content), recordLines);
}

std::expected<std::vector<TrainingRecord>, std::string> ParseTextTrainingData(
    std::string content, std::vector<std::size_t>* recordLines) {
  auto records = csv::Parse(std::move(content), recordLines);
  if (!records) return std::unexpected(std::move(records.error()));
  if (records->size() >= 2) {
    records->erase(records->begin());
    // Both lists must lose their first element together, or recordLines[i] would give the line of
    // the record before records[i].
    if (recordLines != nullptr) recordLines->erase(recordLines->begin());
  }
  return records;
}

std::string TooFewFields(const std::string& source, std::size_t fields, bool needLabel) {
  // The + 1 turns a field index into a count: label field 4 needs 5 fields, text field 3 needs 4.
  return source + ": its records have " + std::to_string(fields) +
         (fields == 1 ? " field" : " fields") + ", but at least " +
         std::to_string((needLabel ? kLabelField : kTextField) + 1) +
         " are needed: the text is field 3" + (needLabel ? " and the label field 4" : "") +
         ", counting from 0";
}

}  // namespace pdfcmp

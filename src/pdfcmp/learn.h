// learn: reading the labelled training file.
#ifndef TRC_PDFCMP_LEARN_H_
#define TRC_PDFCMP_LEARN_H_

#include <expected>
#include <string>
#include <vector>

#include "csv/csv.h"

namespace pdfcmp {

// The training file, relative to the working directory.
inline constexpr const char* kTrainingFile = "data/pair_output_1.csv";

// Field 3 of a record is the document text, field 4 its label.
inline constexpr std::size_t kTextField = 3;
inline constexpr std::size_t kLabelField = 4;

// The error for records of `fields` fields, too few to reach the text field
// (and, when `needLabel`, the label field) of the training file's layout:
// "<source>: its records have 3 fields, but at least 5 are needed: the text is
// field 3 and the label field 4, counting from 0".
std::string TooFewFields(const std::string& source, std::size_t fields, bool needLabel = true);

// One record of the training file: its fields, quoting undone.
using TrainingRecord = csv::Record;

// Reads and parses `path` (by default the training file). With two or more
// records the first (the header) is dropped; a lone record is returned as the
// only data record; no record gives an empty list. The error is the text of the
// failed file operation or of the first CSV error. When recordLines is not null
// it receives the line on which each returned record starts.
std::expected<std::vector<TrainingRecord>, std::string> ReadTextTrainingData(
    const std::string& path = kTrainingFile, std::vector<std::size_t>* recordLines = nullptr);

// The same for the bytes of such a file, already read (the error is then only
// a CSV error).
std::expected<std::vector<TrainingRecord>, std::string> ParseTextTrainingData(
    std::string content, std::vector<std::size_t>* recordLines = nullptr);

}  // namespace pdfcmp

#endif  // TRC_PDFCMP_LEARN_H_

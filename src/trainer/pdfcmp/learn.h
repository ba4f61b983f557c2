// learn: reading the labelled training file, in the layout of
// trainingfile/layout.
//
// Kept names: the folder and namespace `pdfcmp`, this file's name `learn`,
// TrainingRecord and ReadTextTrainingData. The trainer's training run and
// the tools and tests built around it know the reading step by these names;
// rename nothing here.
#ifndef TRC_PDFCMP_LEARN_H_
#define TRC_PDFCMP_LEARN_H_

#include <expected>
#include <string>
#include <vector>

#include "base/csv/csv.h"
#include "base/trainingfile/layout.h"

namespace pdfcmp {

// The training file, relative to the working directory.
inline constexpr const char* kTrainingFile = "data/pair_output_1.csv";

// One record of the training file: its fields, quoting undone.
using TrainingRecord = csv::Record;

// Reads and parses `path` (by default the training file). The header is
// dropped by trainingfile's rule (of two or more records the first; a lone
// record is the only data record); no record gives an empty list. The error is the text of the
// failed file operation or of the first CSV error. When recordLines is not null
// it receives the line on which each returned record starts. A record with
// another number of fields than the first is reported in `fieldCountError`'s
// form (the trainer's is kPlain).
std::expected<std::vector<TrainingRecord>, std::string> ReadTextTrainingData(
    const std::string& path = kTrainingFile, std::vector<std::size_t>* recordLines = nullptr,
    csv::FieldCountError fieldCountError = csv::FieldCountError::kPlain);

// The same for the bytes of such a file, already read (the error is then only
// a CSV error).
std::expected<std::vector<TrainingRecord>, std::string> ParseTextTrainingData(
    std::string content, std::vector<std::size_t>* recordLines = nullptr,
    csv::FieldCountError fieldCountError = csv::FieldCountError::kPlain);

}  // namespace pdfcmp

#endif  // TRC_PDFCMP_LEARN_H_

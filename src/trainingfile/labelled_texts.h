// trainingfile/labelled_texts: a training file read for a fit that keeps
// only the texts and the labels: the text field of every data record into
// one arena (textarena::Arena), the labels parsed as numbers. The records,
// the header rule and every error text are those the training stages give
// (training::ReadTrainingDocuments), in the same order: a file or CSV error,
// records too short for the label, no record, then the first label that
// does not parse.
#ifndef TRC_TRAININGFILE_LABELLED_TEXTS_H_
#define TRC_TRAININGFILE_LABELLED_TEXTS_H_

#include <expected>
#include <string>
#include <vector>

#include "csv/csv.h"
#include "textarena/text_arena.h"

namespace trainingfile {

struct LabelledTexts {
  textarena::Arena texts;
  std::vector<double> labels;  // one per text
};

// Reads the training file `path`. `fieldCountError` is the form of the error
// for a ragged record (csv::Parse).
std::expected<LabelledTexts, std::string> ReadLabelledTexts(
    const std::string& path, csv::FieldCountError fieldCountError = csv::FieldCountError::kPlain);

// The same for `content`, the bytes of the training file `path` already read
// (released once parsed).
std::expected<LabelledTexts, std::string> ParseLabelledTexts(
    const std::string& path, std::string content,
    csv::FieldCountError fieldCountError = csv::FieldCountError::kPlain);

}  // namespace trainingfile

#endif  // TRC_TRAININGFILE_LABELLED_TEXTS_H_

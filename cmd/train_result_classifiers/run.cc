#include "train_result_classifiers/run.h"

#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "pdfcmp/learn.h"

namespace {

// A record must reach the label field.
void CheckFieldCount(const std::vector<pdfcmp::TrainingRecord>& df) {
  if (df.empty() || df.front().size() > pdfcmp::kLabelField) return;
  fileio::FatalStop(std::string(pdfcmp::kTrainingFile) + ": its records have " +
                    std::to_string(df.front().size()) +
                    (df.front().size() == 1 ? " field" : " fields") +
                    ", but at least 5 are needed: the text is field 3 and the label field 4, "
                    "counting from 0");
}

}  // namespace

void TrainResultClassifiersGo() {
  auto df = pdfcmp::ReadTextTrainingData();
  if (!df) fileio::FatalStop(df.error());
  CheckFieldCount(*df);
}

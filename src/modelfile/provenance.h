// modelfile/provenance: what a model file records of what its model was made
// from: the training file, its hash and a summary of its labels.
#ifndef TRC_MODELFILE_PROVENANCE_H_
#define TRC_MODELFILE_PROVENANCE_H_

#include <cstdint>
#include <span>
#include <string>

namespace modelfile {

// What an evaluation needs of the training labels: the baselines (their mean;
// their evaluation::MajorityClass) and their scale.
struct LabelSummary {
  int64_t count = 0;
  double mean = 0;
  double majority = 0;
  double largestAbs = 0;
};
LabelSummary SummariseLabels(std::span<const double> labels);

// What a model was made from.
struct Provenance {
  int64_t documents = 0;
  LabelSummary labels;
  std::string trainingFile;
  std::string trainingFileSha256;  // lower-case hex
};

}  // namespace modelfile

#endif  // TRC_MODELFILE_PROVENANCE_H_

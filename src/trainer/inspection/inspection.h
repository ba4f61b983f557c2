// inspection: a look at a training file before a long training run, as a
// value. It reads and counts the file as the trainer does, but instead of the
// trainer's dense factorisation it estimates the strongest components with a
// sparse method (stability), so it takes a small fraction of the trainer's
// time. What `result_classifier check` prints.
//
// The inspection goes as far as the file lets it: each stage fills its part
// of the report, and the first thing that would stop the trainer (the file
// cannot be read or parsed, has no record, too few fields, no counted word)
// ends it with `problem` set; the parts before it stay. A label that does not
// parse is counted (and the first named) without ending the inspection: the
// rest of the file is still worth describing, but the trainer would stop.
#ifndef TRC_INSPECTION_INSPECTION_H_
#define TRC_INSPECTION_INSPECTION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/csv/sniff.h"
#include "base/trainingfile/layout.h"
#include "trainer/stability/stability.h"

namespace inspection {

// What the inspection needs of the trainer's settings.
struct Method {
  int components = 5;         // K, the most LSI components kept
  double learningRate = 0;    // α
  double regularization = 0;  // λ
};

struct Labels {
  std::size_t bad = 0;
  std::string firstBad;      // the label error of the first bad one
  std::size_t distinct = 0;  // counted up to kMostDistinctLabels
  double smallest = 0;
  double largest = 0;
  bool binary = true;  // every label 0 or 1
};

// Distinct labels are counted up to this many.
inline constexpr std::size_t kMostDistinctLabels = 1000000;

struct Size {
  int64_t vocabulary = 0;  // m
  int64_t documents = 0;   // N
  int64_t nonZeros = 0;    // (term, text) pairs counted: the sparse matrix's entries
  std::size_t emptyTexts = 0;
  std::size_t textsWithoutWord = 0;
  double denseBytes = 0;   // 8·m·N, the trainer's dense copy
  double memoryBytes = 0;  // the machine's physical memory
  std::optional<double> addressSpaceLimit;
  bool denseFits = true;  // twice the dense copy fits in memory
  double estimatedSeconds = 0;
};

struct Report {
  std::string file;
  // Filled once the file is read.
  std::vector<csv::Finding> findings;
  std::optional<std::size_t> bytes;
  // Filled once the file parses.
  std::optional<std::size_t> records;
  bool header = false;
  std::optional<std::size_t> fields;
  std::optional<Labels> labels;
  std::optional<Size> size;
  std::optional<stability::Assessment> stability;
  // What stops the trainer on this file (and ended the inspection, except for
  // a bad label, which is counted in labels).
  std::optional<std::string> problem;
};

// Inspects the training file at `path`.
// `layout` names the fields of the text and the label (the trainer's by
// default, as the trainer reads them; the weight field is not read).
Report InspectTrainingFile(const std::string& path, const Method& method,
                           const trainingfile::Layout& layout = {});

// The trainer's estimated time for the factorisation of an m x N matrix, in
// seconds: it grows as m·N·min(m, N), at the rate measured by bench/run on a
// 2-core machine.
double EstimatedTrainingSeconds(int64_t m, int64_t n);

}  // namespace inspection

#endif  // TRC_INSPECTION_INSPECTION_H_

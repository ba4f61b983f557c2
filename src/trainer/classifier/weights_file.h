// classifier/weights_file: saves a trained classifier's parameter vector.
//
// The file is data/clf.weights, θ as one JSON array, bias first, each number
// in its shortest round-trip form (numtext::FormatShortest); its bytes are
// described once, in docs/file-formats.md.
#ifndef TRC_CLASSIFIER_WEIGHTS_FILE_H_
#define TRC_CLASSIFIER_WEIGHTS_FILE_H_

#include <sys/types.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trainer/classifier/result_classifier.h"

namespace classifier {

// The JSON text of `theta`.
std::string WeightsJson(std::span<const double> theta);

// Reads θ back from the text of a weights file: a JSON array of numbers
// (white space allowed between tokens, as JSON allows). Fails, with a text
// saying what is wrong and where (a byte offset from 0), on anything else:
// another JSON value, a number outside JSON's syntax or beyond a double's
// range, trailing text.
std::expected<std::vector<double>, std::string> ParseWeightsJson(std::string_view text);

// Writes WeightsJson(c.Parameters()) to `path` in one write: the file is
// opened write-only, created with permission bits `mode` (before the umask) or
// truncated, written and closed. The error is the text of the first of open,
// write and close that failed ("open <path>: is a directory").
std::expected<void, std::string> SaveClassifierWeights(const ResultClassifier& c,
                                                       const std::string& path, mode_t mode = 0777);

}  // namespace classifier

#endif  // TRC_CLASSIFIER_WEIGHTS_FILE_H_

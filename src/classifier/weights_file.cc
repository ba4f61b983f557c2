/*
 * Writes a classifier's parameters as a JSON array without spaces, in parameter order, and hands
 * back the file writer's error unchanged.
 */
#include "classifier/weights_file.h"

#include <cstddef>

#include "fileio/fileio.h"
#include "numtext/format_float.h"

namespace classifier {

std::string WeightsJson(std::span<const double> theta) {
  std::string text = "[";
  for (std::size_t j = 0; j < theta.size(); ++j) {
    // Nothing precedes the first number, so an empty θ gives "[]".
    if (j > 0) text += ',';
    text += numtext::FormatShortest(theta[j]);
  }
  text += ']';
  return text;
}

std::expected<void, std::string> SaveClassifierWeights(const ResultClassifier& c,
                                                       const std::string& path, mode_t mode) {
  return fileio::WriteWholeFile(path, WeightsJson(c.Parameters()), mode);
}

}  // namespace classifier

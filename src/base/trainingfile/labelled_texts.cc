/*
 * Reads a whole training file into memory by pulling records from a DocumentReader until it
 * reports the end. The first error of any kind ends the reading, and what was gathered is dropped.
 */
#include "base/trainingfile/labelled_texts.h"

#include <array>
#include <utility>

#include "base/fileio/fileio.h"
#include "base/trainingfile/layout.h"

namespace trainingfile {

std::expected<LabelledTexts, std::string> ReadSniffedLabelledTexts(const std::string& path,
                                                                   Notice notice, ByteSink bytes,
                                                                   const Layout& layout) {
  auto input =
      DocumentReader::Open(path, /*needLabel=*/true, std::move(notice), std::move(bytes), layout);
  if (!input) return std::unexpected(std::move(input.error()));
  LabelledTexts docs;
  std::size_t line = 0;
  for (;;) {
    auto more = input->Next(line);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // The line goes into the error, so a bad label is reported where its record starts.
    auto label = ParseFiniteLabel(input->label(), input->name(), line);
    if (!label) return std::unexpected(std::move(label.error()));
    if (layout.weight) {
      auto weight = ParseWeight(input->weight(), input->name(), line);
      if (!weight) return std::unexpected(std::move(weight.error()));
      docs.weights.push_back(*weight);
    }
    // Add copies the text, whose view ends with the next call of Next.
    docs.texts.Add(input->text());
    docs.labels.push_back(*label);
  }
  // A result therefore holds at least one text.
  if (docs.labels.empty()) return std::unexpected(NoRecord(input->name()));
  return docs;
}

}  // namespace trainingfile

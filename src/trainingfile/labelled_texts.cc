/*
 * Turns a training file into an arena of texts and a vector of labels, matched by index.
 * ReadLabelledTexts loads the bytes and passes them to ParseLabelledTexts, which extracts two
 * columns, skips a header and converts the labels. Any failure discards the whole result.
 */
#include "trainingfile/labelled_texts.h"

#include <array>
#include <utility>

#include "fileio/fileio.h"
#include "trainingfile/layout.h"

namespace trainingfile {

std::expected<LabelledTexts, std::string> ReadLabelledTexts(const std::string& path,
                                                            csv::FieldCountError fieldCountError) {
  auto content = fileio::ReadWholeFile(path);
  if (!content) return std::unexpected(std::move(content.error()));
  return ParseLabelledTexts(path, std::move(*content), fieldCountError);
}

std::expected<LabelledTexts, std::string> ParseLabelledTexts(const std::string& path,
                                                             std::string content,
                                                             csv::FieldCountError fieldCountError) {
  // This order decides that columns[0] below holds the texts and columns[1] the labels.
  static constexpr std::array<std::size_t, 2> kFields = {kTextField, kLabelField};
  auto table = csv::ParseColumns(std::move(content), kFields, fieldCountError);
  if (!table) return std::unexpected(std::move(table.error()));
  if (!table->lines.empty() && table->fields <= kLabelField) {
    return std::unexpected(TooFewFields(path, table->fields));
  }
  if (table->lines.empty()) return std::unexpected(NoRecord(path));
  std::size_t first = 0;
  // The header leaves the text column only; labels and lines keep it, so the loop starts at first.
  // With 5 records including a header, 4 texts remain and labels[1], from lines[1], belongs to
  // text 0.
  if (FirstRecordIsHeader(table->lines.size())) {
    first = 1;
    table->columns[0].DropFront(1);
  }
  LabelledTexts docs{std::move(table->columns[0]), {}};
  const textarena::Arena& labels = table->columns[1];
  docs.labels.reserve(labels.size() - first);
  for (std::size_t r = first; r < labels.size(); ++r) {
    auto label = ParseLabel(labels[r], path, table->lines[r]);
    if (!label) return std::unexpected(std::move(label.error()));
    docs.labels.push_back(*label);
  }
  return docs;
}

}  // namespace trainingfile

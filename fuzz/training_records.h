// training_records: the well-formed training file the fuzz targets that train
// make from an input's lines, so that arbitrary texts and labels reach the
// stages after the CSV reader instead of stopping there.
#ifndef TRC_FUZZ_TRAINING_RECORDS_H_
#define TRC_FUZZ_TRAINING_RECORDS_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz_input {

// A training file (header "id,source,kind,text,label") with one record per
// line of `lines`: its text is the line up to its last tab and its label what
// follows that tab, or 1 and 0 in turn when the line has no tab. Both fields
// are quoted, so any byte may appear in them.
inline std::string RecordsFromLines(std::string_view lines) {
  std::string csv = "id,source,kind,text,label\n";
  const auto quoted = [&csv](std::string_view field) {
    csv += '"';
    for (char c : field) {
      if (c == '"') csv += '"';
      csv += c;
    }
    csv += '"';
  };
  std::size_t index = 0;
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    std::string_view label = index % 2 == 0 ? "1" : "0";
    if (const std::size_t tab = line.rfind('\t'); tab != std::string_view::npos) {
      label = line.substr(tab + 1);
      line = line.substr(0, tab);
    }
    csv += std::to_string(index++) + ",fuzz,doc,";
    quoted(line);
    csv += ',';
    quoted(label);
    csv += '\n';
  }
  return csv;
}

}  // namespace fuzz_input

#endif  // TRC_FUZZ_TRAINING_RECORDS_H_

/*
 * Walks a training file through the stages of a training run and records what each stage found:
 * raw bytes, CSV records, labels, term counts, then tf-idf weights and their stability. Each stage
 * consumes the data of the one before, by moving or freeing it, so facts about the bytes, labels
 * and counts must be taken before the next step. Results go into the report as soon as they are
 * known, so an early return keeps them. Bad labels are the exception to stopping at once: they are
 * collected early but become the problem only at the end.
 */
#include "trainer/inspection/inspection.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "base/csv/csv.h"
#include "base/fileio/fileio.h"
#include "base/trainingfile/layout.h"
#include "trainer/lsi/tfidf_weighting.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace inspection {
namespace {

// Seconds per unit of m·N·min(m, N): bench/README.md's whole runs at M
// (20,000 x 2,000: 4.4 s) and L (50,000 x 5,000: 61 s).
constexpr double kSecondsPerUnit = 5.2e-11;

// `lines` runs parallel to `records`: lines[i] is the line that a bad label in records[i] is
// reported on.
Labels InspectLabels(const std::vector<csv::Record>& records, const std::vector<std::size_t>& lines,
                     const std::string& path, std::size_t labelField) {
  Labels labels;
  std::set<double> distinct;
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto label = trainingfile::ParseLabel(records[i][labelField], path, lines[i]);
    if (!label) {
      if (labels.bad++ == 0) labels.firstBad = std::move(label.error());
      continue;
    }
    // The cap bounds the memory of the set. Once it is full, the count, smallest and largest
    // describe the values already held, while `binary` still looks at each label that parses.
    if (distinct.size() < kMostDistinctLabels) distinct.insert(*label);
    labels.binary = labels.binary && (*label == 0 || *label == 1);
  }
  labels.distinct = distinct.size();
  if (!distinct.empty()) {
    labels.smallest = *distinct.begin();
    labels.largest = *distinct.rbegin();
  }
  return labels;
}

}  // namespace

double EstimatedTrainingSeconds(int64_t m, int64_t n) {
  // The conversion to double comes before multiplying, since the triple product could overflow
  // 64-bit integers. For 20,000 x 2,000 it is 8e10 units, about 4.2 s; for 50,000 x 5,000 it is
  // 1.25e12 units, 65 s.
  return kSecondsPerUnit * static_cast<double>(m) * static_cast<double>(n) *
         static_cast<double>(std::min(m, n));
}

Report InspectTrainingFile(const std::string& path, const Method& method,
                           const trainingfile::Layout& givenLayout) {
  trainingfile::Layout layout = givenLayout;
  // Cleared in the copy before the field count is checked, so a file is not held to a column that
  // is not read here.
  layout.weight.reset();
  Report report;
  report.file = path;
  auto content = fileio::ReadWholeFile(path);
  if (!content) {
    report.problem = std::move(content.error());
    return report;
  }
  // Sniffing must precede parsing, which takes the content away. It also means the findings are
  // there to explain a parse failure.
  report.findings = csv::SniffTrainingFile(*content);
  report.bytes = content->size();
  // What stops the trainer, and where to look for why.
  const auto stop = [&](std::string text) {
    if (!report.findings.empty()) text += " (see the finding lines)";
    report.problem = std::move(text);
  };

  std::vector<std::size_t> lines;
  auto records = csv::Parse(std::move(*content), &lines, csv::FieldCountError::kWithCounts);
  if (!records) {
    report.problem =
        path + ": " + records.error() + (report.findings.empty() ? "" : " (see the finding lines)");
    return report;
  }
  report.header = trainingfile::FirstRecordIsHeader(records->size());
  if (report.header) {
    records->erase(records->begin());
    // Both vectors lose their first entry together, or labels would be reported on the wrong
    // lines.
    lines.erase(lines.begin());
  }
  report.records = records->size();
  if (records->empty()) {
    stop(path + " holds no record: there is no text to learn from");
    return report;
  }
  report.fields = records->front().size();
  if (*report.fields < trainingfile::FieldsNeeded(layout, /*needLabel=*/true)) {
    stop(trainingfile::TooFewFields(path, *report.fields, layout, /*needLabel=*/true));
    return report;
  }
  // Labels are read while the records still exist; they are freed once their texts are moved out.
  report.labels = InspectLabels(*records, lines, path, layout.label);
  const Labels& labels = *report.labels;

  // Texts and the vocabulary, counted as the trainer counts them.
  std::vector<std::string> texts;
  texts.reserve(records->size());
  Size size;
  for (auto& record : *records) {
    if (record[layout.text].empty()) ++size.emptyTexts;
    texts.push_back(std::move(record[layout.text]));
  }
  // Swapping with an empty vector releases the memory now, before the counting needs its own;
  // clear() would keep the capacity.
  std::vector<csv::Record>().swap(*records);
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  matrix::SparseMatrix counts = counter.FitTransform(texts);
  std::vector<std::string>().swap(texts);
  for (int64_t d = 0; d < counts.cols(); ++d) {
    const auto column = static_cast<std::size_t>(d);
    // Equal neighbouring column starts mean an empty column: starts 0, 2, 2, 3 say that the second
    // text has no counted word. Empty texts are included in this count.
    if (counts.colStart()[column] == counts.colStart()[column + 1]) ++size.textsWithoutWord;
  }
  size.vocabulary = counts.rows();
  size.documents = counts.cols();
  size.nonZeros = counts.nonZeros();
  size.denseBytes =
      8.0 * static_cast<double>(size.vocabulary) * static_cast<double>(size.documents);
  size.memoryBytes =
      static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  struct rlimit limit {};
  // Without a limit, or when it cannot be read, the field stays unset rather than holding a huge
  // number.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    size.addressSpaceLimit = static_cast<double>(limit.rlim_cur);
  }
  // For 20,000 x 2,000 the dense copy is 320 MB, so the machine must have more than 640 MB.
  size.denseFits = size.denseBytes * 2 < size.memoryBytes;
  size.estimatedSeconds = EstimatedTrainingSeconds(size.vocabulary, size.documents);
  // Stored before the vocabulary check, so a file without any counted word still reports its
  // sizes.
  report.size = size;
  if (size.vocabulary == 0) {
    stop("no text in " + path + " has a word to count (a run of letters that is not a stop word)");
    return report;
  }

  // Will training settle?
  lsi::TfidfWeighting weighting;
  // The counts are given up here, so their dimensions must have been read already.
  const matrix::SparseMatrix weighted = weighting.FitTransform(std::move(counts));
  auto assessed = stability::AssessTfidfMatrix(weighted, method.components, method.learningRate,
                                               method.regularization);
  if (!assessed) {
    report.problem = "estimating the strongest components failed: " + assessed.error();
    return report;
  }
  report.stability = *assessed;
  // Raised last so that a bad label does not cost the reader the size and stability parts. With
  // three bad labels the text names the first and adds "(and 2 more)".
  if (labels.bad > 0) {
    stop(labels.firstBad +
         (labels.bad > 1 ? " (and " + std::to_string(labels.bad - 1) + " more)" : std::string()));
  }
  return report;
}

}  // namespace inspection

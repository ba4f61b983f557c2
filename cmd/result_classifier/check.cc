#include "result_classifier/check.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "csv/csv.h"
#include "csv/sniff.h"
#include "fileio/fileio.h"
#include "lsi/term_counter.h"
#include "lsi/tfidf_weighting.h"
#include "lsi/word_tokeniser.h"
#include "numtext/format_float.h"
#include "numtext/parse_float.h"
#include "numtext/quote.h"
#include "pdfcmp/learn.h"
#include "pdfcmp/lsi_pipeline.h"
#include "result_classifier/output.h"
#include "stability/stability.h"

namespace result_classifier {
namespace {

// Seconds per unit of m·N·min(m, N): bench/README.md's whole runs at M
// (20,000 x 2,000: 4.4 s) and L (50,000 x 5,000: 61 s).
constexpr double kSecondsPerUnit = 5.2e-11;

std::string Mebibytes(double bytes) { return numtext::FormatFixed(bytes / 1048576.0, 1) + " MiB"; }

}  // namespace

double EstimatedTrainingSeconds(int64_t m, int64_t n) {
  return kSecondsPerUnit * static_cast<double>(m) * static_cast<double>(n) *
         static_cast<double>(std::min(m, n));
}

int Check(const training::Settings& settings) {
  Output out;
  const std::string& path = settings.trainingFile;
  out << "file\t" << path << "\n";
  auto content = fileio::ReadWholeFile(path);
  if (!content) return out.Fail(content.error());
  const std::vector<csv::Finding> findings = csv::SniffTrainingFile(*content);
  for (const auto& f : findings) out << "finding\t" << f.message << "\n";
  // The trainer cannot read the file: the error, and where to look for why.
  const auto fail = [&](const std::string& message) {
    return out.Fail(message + (findings.empty() ? "" : " (see the finding lines)"));
  };
  out << "bytes\t" << std::to_string(content->size()) << "\n";

  std::vector<std::size_t> lines;
  auto records = csv::Parse(std::move(*content), &lines, csv::FieldCountError::kWithCounts);
  if (!records) {
    return fail(path + ": " + records.error());
  }
  const bool header = records->size() >= 2;
  if (header) {
    records->erase(records->begin());
    lines.erase(lines.begin());
  }
  out << "records\t" << std::to_string(records->size()) << "\n";
  out << "header\t" << (header ? "yes" : "no (a lone record is read as data)") << "\n";
  if (records->empty()) {
    return fail(path + " holds no record: there is no text to learn from");
  }
  const std::size_t fields = records->front().size();
  out << "fields\t" << std::to_string(fields) << "\n";
  if (fields <= pdfcmp::kLabelField) {
    return fail(pdfcmp::TooFewFields(path, fields));
  }

  // Labels.
  std::size_t badLabels = 0;
  std::string firstBad;
  std::set<double> distinct;
  bool binary = true;
  for (std::size_t i = 0; i < records->size(); ++i) {
    const std::string& field = (*records)[i][pdfcmp::kLabelField];
    auto label = numtext::ParseFloat(field);
    if (!label) {
      if (badLabels++ == 0) {
        firstBad = "line " + std::to_string(lines[i]) + ": " + numtext::QuoteForMessage(field) +
                   ", " + label.error();
      }
      continue;
    }
    if (distinct.size() < 1000000) distinct.insert(*label);
    binary = binary && (*label == 0 || *label == 1);
  }
  out << "labels_bad\t" << std::to_string(badLabels)
      << (badLabels ? " (first on " + firstBad + ")" : "") << "\n";
  if (!distinct.empty()) {
    out << "labels_distinct\t" << std::to_string(distinct.size()) << "\n";
    out << "labels_range\t" << numtext::FormatShortest(*distinct.begin()) << "\t"
        << numtext::FormatShortest(*distinct.rbegin()) << "\n";
    out << "labels_all_equal\t"
        << (distinct.size() == 1 ? "yes (the model can learn nothing)" : "no") << "\n";
    out << "labels_binary\t" << (binary ? "yes" : "no") << "\n";
  }

  // Texts and the vocabulary, counted as the trainer counts them.
  std::vector<std::string> texts;
  texts.reserve(records->size());
  std::size_t emptyTexts = 0;
  for (auto& record : *records) {
    if (record[pdfcmp::kTextField].empty()) ++emptyTexts;
    texts.push_back(std::move(record[pdfcmp::kTextField]));
  }
  std::vector<csv::Record>().swap(*records);
  lsi::TermCounter counter(lsi::WordTokeniser::Build(pdfcmp::StopWordList));
  matrix::SparseMatrix counts = counter.FitTransform(texts);
  std::vector<std::string>().swap(texts);
  std::size_t noWord = 0;
  for (int64_t d = 0; d < counts.cols(); ++d) {
    if (counts.colStart()[static_cast<std::size_t>(d)] ==
        counts.colStart()[static_cast<std::size_t>(d) + 1])
      ++noWord;
  }
  const int64_t m = counts.rows();
  const int64_t n = counts.cols();
  out << "texts_empty\t" << std::to_string(emptyTexts) << "\n";
  out << "texts_without_counted_word\t" << std::to_string(noWord) << "\n";
  out << "vocabulary\t" << std::to_string(m) << "\n";
  out << "matrix\t" << std::to_string(m) << " x " << std::to_string(n) << "\n";
  const double dense = 8.0 * static_cast<double>(m) * static_cast<double>(n);
  const double memory =
      static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  out << "dense_matrix\t" << Mebibytes(dense) << "\n";
  out << "memory\t" << Mebibytes(memory) << "\n";
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    out << "address_space_limit\t" << Mebibytes(static_cast<double>(limit.rlim_cur)) << "\n";
  }
  const bool fits = dense * 2 < memory;
  out << "dense_matrix_fits\t" << (fits ? "yes" : "no (the trainer will run out of memory)")
      << "\n";
  out << "estimated_training_time\t" << numtext::FormatFixed(EstimatedTrainingSeconds(m, n), 1)
      << " s\n";
  if (m == 0) {
    return fail("no text in " + path +
                " has a word to count (a run of letters that is not a stop word)");
  }

  // Will training settle?
  lsi::TfidfWeighting weighting;
  const matrix::SparseMatrix weighted = weighting.FitTransform(std::move(counts));
  auto assessed = stability::AssessTfidfMatrix(weighted, settings.components, settings.learningRate,
                                               settings.regularization);
  if (!assessed) {
    return out.Fail("estimating the strongest components failed: " + assessed.error());
  }
  out << "alpha_times_documents\t" << numtext::FormatShortest(assessed->biasTerm) << "\n";
  out << "alpha_times_strongest_component\t" << numtext::FormatShortest(assessed->componentTerm)
      << "\n";
  out << "alpha_times_largest_eigenvalue\t" << numtext::FormatShortest(assessed->stepTimesLargest)
      << " (training settles below 2)\n";
  out << "growth_per_pass\t" << numtext::FormatShortest(assessed->growthPerPass) << "\n";
  out << "training\t" << stability::VerdictName(assessed->verdict);
  if (assessed->verdict != stability::Verdict::kWillSettle) {
    out << (assessed->dominantDirection == 0
                ? " (driven by the number of documents: train on fewer, or split the corpus)"
                : " (driven by LSI component " + std::to_string(assessed->dominantDirection) +
                      ": shorter texts, or fewer repeated rare words)");
  }
  out << "\n";
  if (badLabels > 0) {
    return fail(path + ": " + std::to_string(badLabels) + " label(s) do not parse, the first on " +
                firstBad);
  }
  const bool settles = assessed->verdict == stability::Verdict::kWillSettle;
  return out.Finish(settles && fits ? kExitOk : kExitWillNotSettle);
}

}  // namespace result_classifier

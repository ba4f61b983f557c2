/*
 * Builds TF-IDF matrices from text on disk: the example corpus, or the system's licence files cut
 * into paragraphs or lines. Each public function gathers a list of strings, one per document, and
 * hands it to Weighted, which counts the terms, weights the counts and copies the result into a
 * dense matrix.
 */
#include "testing/text_matrices.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "base/fileio/fileio.h"
#include "base/words/word_tokeniser.h"
#include "linalg/svd/svd.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/lsi/tfidf_weighting.h"
#include "trainer/pdfcmp/learn.h"
#include "trainer/pdfcmp/lsi_pipeline.h"

namespace text_matrices {
namespace {

// The TF-IDF matrix of texts, counted and weighted as the LSI pipeline does.
matrix::DenseMatrix Weighted(const std::vector<std::string>& texts) {
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  lsi::TfidfWeighting weighting;
  return svd::DenseCopy(weighting.FitTransform(counter.FitTransform(texts)));
}

}  // namespace

std::expected<matrix::DenseMatrix, std::string> ExampleCorpusMatrix() {
  auto records = pdfcmp::ReadTextTrainingData(std::string(TRC_SOURCE_DIR) +
                                              "/examples/data/pair_output_1.csv");
  if (!records) return std::unexpected(records.error());
  std::vector<std::string> texts;
  // Field 3, counted from 0, supplies the document's text.
  for (const auto& record : *records) texts.push_back(record.at(3));
  return Weighted(texts);
}

std::expected<matrix::DenseMatrix, std::string> LicenceTextMatrix(int64_t maxDocuments,
                                                                  LicenceSplit split) {
  const std::filesystem::path dir = "/usr/share/common-licenses";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(dir.string() + " is missing");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // is_regular_file follows symbolic links, so a link to a licence counts as a file and its text
    // can appear twice.
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting fixes both the order of the documents and which of
  // them fall within the limit.
  std::sort(files.begin(), files.end());
  std::vector<std::string> texts;
  for (const auto& file : files) {
    auto bytes = fileio::ReadWholeFile(file.string());
    if (!bytes) continue;
    // Paragraphs are separated by blank lines.
    std::istringstream in(*bytes);
    std::string line, paragraph;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) {
        if (!paragraph.empty()) texts.push_back(std::move(paragraph));
        // A moved-from string has an unspecified value, so it is cleared before it is used again.
        paragraph.clear();
      } else if (split == LicenceSplit::kLines) {
        // paragraph stays empty in this mode, so the two places that push a whole paragraph add
        // nothing.
        texts.push_back(line);
      } else {
        paragraph += line + "\n";
      }
    }
    if (!paragraph.empty()) texts.push_back(std::move(paragraph));
    // The limit is tested between files, so the last file may overshoot it: with 60 texts, then 70
    // more and a limit of 100, reading stops at 130 and the resize below cuts the list to 100.
    if (static_cast<int64_t>(texts.size()) >= maxDocuments) break;
  }
  if (static_cast<int64_t>(texts.size()) > maxDocuments)
    texts.resize(static_cast<std::size_t>(maxDocuments));
  return Weighted(texts);
}

}  // namespace text_matrices

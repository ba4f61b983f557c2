#include "lsi/term_counter.h"

#include <algorithm>
#include <vector>

namespace lsi {

matrix::SparseMatrix TermCounter::FitTransform(std::span<const std::string> texts) {
  vocabulary_.clear();
  std::vector<int64_t> colStart{0};
  colStart.reserve(texts.size() + 1);
  std::vector<int64_t> rowIndex;
  std::vector<double> values;

  // tally[t] counts term t in the current text; touched lists the terms seen
  // in it, so that resetting costs no more than the text itself.
  std::vector<uint32_t> tally;
  std::vector<int64_t> touched;
  for (const std::string& text : texts) {
    tokeniser_.EachWord(text, [&](std::string_view word) {
      auto it = vocabulary_.find(word);
      int64_t term;
      if (it != vocabulary_.end()) {
        term = it->second;
      } else {
        term = static_cast<int64_t>(vocabulary_.size());
        vocabulary_.emplace(std::string(word), term);
        tally.push_back(0);
      }
      if (tally[static_cast<std::size_t>(term)]++ == 0) touched.push_back(term);
    });
    std::sort(touched.begin(), touched.end());
    for (int64_t term : touched) {
      rowIndex.push_back(term);
      values.push_back(static_cast<double>(tally[static_cast<std::size_t>(term)]));
      tally[static_cast<std::size_t>(term)] = 0;
    }
    touched.clear();
    colStart.push_back(static_cast<int64_t>(rowIndex.size()));
  }
  auto counts = matrix::SparseMatrix::FromCompressedColumns(
      static_cast<int64_t>(vocabulary_.size()), static_cast<int64_t>(texts.size()),
      std::move(colStart), std::move(rowIndex), std::move(values));
  // The arrays are well formed by construction.
  return std::move(*counts);
}

int64_t TermCounter::IndexOf(std::string_view word) const {
  auto it = vocabulary_.find(word);
  return it == vocabulary_.end() ? -1 : it->second;
}

}  // namespace lsi

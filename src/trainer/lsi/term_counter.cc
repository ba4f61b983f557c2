#include "trainer/lsi/term_counter.h"

#include <cstring>
#include <vector>

namespace lsi {
namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

uint64_t Load(const char* p, std::size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 32;
  h *= kMul;
  h ^= h >> 29;
  return h;
}

}  // namespace

// Eight bytes at a time, each block folded in by a multiply; the length is
// part of the seed so that zero padding does not collide words.
uint64_t TermCounter::Hash(std::string_view word) {
  const char* p = word.data();
  std::size_t n = word.size();
  uint64_t h = (n + 1) * kMul;
  while (n >= 8) {
    h = (h ^ Load(p, 8)) * kMul;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  if (n > 0) h = (h ^ Load(p, n)) * kMul;
  return Mix(h);
}

const TermCounter::Slot& TermCounter::Find(std::string_view word, uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.term < 0) return slot;
    if (slot.hash != hash) continue;
    const auto t = static_cast<std::size_t>(slot.term);
    const std::size_t begin = termStart_[t];
    const std::size_t size = termStart_[t + 1] - begin;
    if (size == word.size() && std::memcmp(chars_.data() + begin, word.data(), size) == 0)
      return slot;
  }
}

int64_t TermCounter::Insert(std::string_view word, uint64_t hash) {
  const int64_t term = VocabularySize();
  chars_.append(word);
  termStart_.push_back(chars_.size());
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  while (slots_[i].term >= 0) i = (i + 1) & mask;
  slots_[i] = {hash, term};
  if (static_cast<std::size_t>(term + 1) * 2 > slots_.size()) Grow();
  return term;
}

void TermCounter::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.term < 0) continue;
    std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
    while (slots_[i].term >= 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void TermCounter::Clear() {
  chars_.clear();
  termStart_.assign(1, 0);
  slots_.assign(kInitialSlots, Slot{});
}

matrix::SparseMatrix TermCounter::FitTransform(std::span<const std::string> texts) {
  Clear();
  const auto n = static_cast<int64_t>(texts.size());
  std::vector<int64_t> colStart{0};
  colStart.reserve(texts.size() + 1);
  // One entry per distinct word of a text. A word and the byte after it take
  // at least two bytes, and in running text nearer eight: an eighth of the
  // text size saves most regrowing and copying of these arrays.
  std::size_t textBytes = 0;
  for (const std::string& text : texts) textBytes += text.size();
  std::vector<int64_t> rowIndex;
  std::vector<double> values;
  rowIndex.reserve(textBytes / 8);
  values.reserve(textBytes / 8);

  // tally[t] counts term t in the current text; touched lists the terms seen
  // in it, so that resetting costs no more than the text itself. A column's
  // entries are first stored in the order of first sight within the text.
  std::vector<uint32_t> tally;
  std::vector<int64_t> touched;
  for (const std::string& text : texts) {
    tokeniser_.EachWord(text, [&](std::string_view word) {
      const uint64_t hash = Hash(word);
      int64_t term = Find(word, hash).term;
      if (term < 0) {
        term = Insert(word, hash);
        tally.push_back(0);
      }
      if (tally[static_cast<std::size_t>(term)]++ == 0) touched.push_back(term);
    });
    for (int64_t term : touched) {
      rowIndex.push_back(term);
      values.push_back(static_cast<double>(tally[static_cast<std::size_t>(term)]));
      tally[static_cast<std::size_t>(term)] = 0;
    }
    touched.clear();
    colStart.push_back(static_cast<int64_t>(rowIndex.size()));
  }

  // Rows ascending within every column, by two stable counting sorts instead
  // of a sort per column: gather the entries row by row (columns ascending
  // within a row), then deal them back to their columns in row order.
  const int64_t m = VocabularySize();
  const std::size_t entries = rowIndex.size();
  std::vector<int64_t> rowNext(static_cast<std::size_t>(m) + 1, 0);
  for (int64_t t : rowIndex) ++rowNext[static_cast<std::size_t>(t) + 1];
  for (int64_t t = 0; t < m; ++t)
    rowNext[static_cast<std::size_t>(t + 1)] += rowNext[static_cast<std::size_t>(t)];
  std::vector<int64_t> rowStart = rowNext;
  std::vector<int64_t> byRowCol(entries);
  std::vector<double> byRowValue(entries);
  for (int64_t c = 0; c < n; ++c) {
    for (int64_t k = colStart[static_cast<std::size_t>(c)];
         k < colStart[static_cast<std::size_t>(c + 1)]; ++k) {
      const auto at = static_cast<std::size_t>(
          rowNext[static_cast<std::size_t>(rowIndex[static_cast<std::size_t>(k)])]++);
      byRowCol[at] = c;
      byRowValue[at] = values[static_cast<std::size_t>(k)];
    }
  }
  std::vector<int64_t> colNext(colStart.begin(), colStart.end() - 1);
  for (int64_t t = 0; t < m; ++t) {
    for (int64_t k = rowStart[static_cast<std::size_t>(t)];
         k < rowStart[static_cast<std::size_t>(t + 1)]; ++k) {
      const auto at = static_cast<std::size_t>(
          colNext[static_cast<std::size_t>(byRowCol[static_cast<std::size_t>(k)])]++);
      rowIndex[at] = t;
      values[at] = byRowValue[static_cast<std::size_t>(k)];
    }
  }

  auto counts = matrix::SparseMatrix::FromCompressedColumns(m, n, std::move(colStart),
                                                            std::move(rowIndex), std::move(values));
  // The arrays are well formed by construction.
  return std::move(*counts);
}

int64_t TermCounter::IndexOf(std::string_view word) const { return Find(word, Hash(word)).term; }

std::string_view TermCounter::Term(int64_t t) const {
  const auto i = static_cast<std::size_t>(t);
  return std::string_view(chars_).substr(termStart_[i], termStart_[i + 1] - termStart_[i]);
}

std::expected<void, std::string> TermCounter::AssignVocabulary(
    std::span<const std::string_view> terms) {
  Clear();
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const uint64_t hash = Hash(terms[t]);
    if (terms[t].empty() || Find(terms[t], hash).term >= 0) {
      Clear();
      return std::unexpected("term " + std::to_string(t) +
                             (terms[t].empty() ? " is empty" : " stands twice"));
    }
    Insert(terms[t], hash);
  }
  return {};
}

}  // namespace lsi

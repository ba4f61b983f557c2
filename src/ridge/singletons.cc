#include "ridge/singletons.h"

#include <cmath>

namespace ridge {

FoldedSingletons FoldedSingletons::Fold(termfeatures::CsrMatrix& x, int64_t first) {
  constexpr uint32_t kFolded = 0xFFFFFFFFu;
  FoldedSingletons f;
  f.columnsBefore_ = x.cols;
  const auto m = static_cast<std::size_t>(x.cols);
  // The rows holding each column, then its index after folding.
  std::vector<uint32_t> to(m, 0);
  for (const uint32_t c : x.col) to[c] = to[c] == 0 ? 1 : 2;
  uint32_t next = 0;
  for (std::size_t j = 0; j < m; ++j) {
    if (static_cast<int64_t>(j) >= first && to[j] == 1) {
      to[j] = kFolded;
    } else {
      to[j] = next++;
      f.kept_.push_back(static_cast<uint32_t>(j));
    }
  }
  uint32_t into = next;
  int64_t out = 0;
  int64_t begin = 0;
  for (int64_t r = 0; r < x.rows; ++r) {
    const int64_t end = x.rowStart[r + 1];
    const std::size_t firstOfRow = f.singletons_.size();
    double squares = 0;
    for (int64_t e = begin; e < end; ++e) {
      const uint32_t c = x.col[e];
      if (to[c] == kFolded) {
        f.singletons_.push_back({c, into, x.value[e], x.value[e]});
        squares += x.value[e] * x.value[e];
      } else {
        x.col[out] = to[c];
        x.value[out] = x.value[e];
        ++out;
      }
    }
    // Rows only shrink or keep their length (k >= 1 entries become one), so
    // the entries can be moved down in place.
    if (squares > 0) {
      const double norm = std::sqrt(squares);
      for (std::size_t i = firstOfRow; i < f.singletons_.size(); ++i) {
        f.singletons_[i].share /= norm;
      }
      x.col[out] = into++;
      x.value[out] = norm;
      ++out;
    } else {
      // Stored zeros: weight 0 whatever t is.
      for (std::size_t i = firstOfRow; i < f.singletons_.size(); ++i) {
        f.singletons_[i].share = 0;
      }
    }
    begin = end;
    x.rowStart[r + 1] = out;
  }
  x.col.resize(static_cast<std::size_t>(out));
  x.value.resize(static_cast<std::size_t>(out));
  x.cols = into;
  return f;
}

std::vector<double> FoldedSingletons::Unfold(std::span<const double> folded) const {
  std::vector<double> w(static_cast<std::size_t>(columnsBefore_), 0.0);
  for (std::size_t j = 0; j < kept_.size(); ++j) w[kept_[j]] = folded[j];
  for (const Singleton& s : singletons_) w[s.column] = folded[s.into] * s.share;
  return w;
}

void FoldedSingletons::UnfoldRows(termfeatures::CsrMatrix& x) const {
  const auto kept = static_cast<uint32_t>(kept_.size());
  int64_t grow = 0;
  for (int64_t r = 0; r < x.rows; ++r) {
    const int64_t end = x.rowStart[r + 1];
    if (end > x.rowStart[r] && x.col[end - 1] >= kept) --grow;
  }
  grow += static_cast<int64_t>(singletons_.size());
  const int64_t total = x.nonZeros() + grow;
  x.col.resize(static_cast<std::size_t>(total));
  x.value.resize(static_cast<std::size_t>(total));
  // From the last row back: a row's entries only move up, and are written
  // from its end down, merging the kept entries with the row's singletons
  // by column, so nothing is overwritten before it is read.
  auto single = static_cast<int64_t>(singletons_.size());
  for (int64_t r = x.rows - 1; r >= 0; --r) {
    const int64_t begin = x.rowStart[r];
    int64_t i = x.rowStart[r + 1] - 1;
    int64_t p = i + grow;
    int64_t lastSingle = single;
    if (i >= begin && x.col[i] >= kept) {
      const uint32_t into = x.col[i];
      --i;  // the folded entry goes
      while (single > 0 && singletons_[static_cast<std::size_t>(single - 1)].into == into) {
        --single;
      }
    }
    x.rowStart[r + 1] = p + 1;
    int64_t j = lastSingle - 1;
    while (i >= begin || j >= single) {
      const bool takeSingle =
          j >= single && (i < begin || kept_[x.col[i]] < singletons_[static_cast<std::size_t>(j)].column);
      if (takeSingle) {
        const Singleton& s = singletons_[static_cast<std::size_t>(j--)];
        x.col[p] = s.column;
        x.value[p] = s.value;
      } else {
        x.col[p] = kept_[x.col[i]];
        x.value[p] = x.value[i];
        --i;
      }
      --p;
    }
    grow = p + 1 - begin;
  }
  x.cols = columnsBefore_;
}

std::size_t FoldedSingletons::Bytes() const {
  return kept_.capacity() * sizeof(uint32_t) + singletons_.capacity() * sizeof(Singleton);
}

}  // namespace ridge

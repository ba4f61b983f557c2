/*
 * Folding and unfolding both work in place on the matrix's row arrays: folding moves entries down,
 * unfolding moves them up. Fold derives the new column numbers from the matrix itself and
 * FoldBlock is handed them; both then run the single pass in FoldBy, which records the singletons,
 * norms and rows it takes out. Unfold and UnfoldRows read those records back. They also need the
 * list of kept columns, which only Fold records.
 */
#include "termmodel/ridge/singletons.h"

#include <cmath>
#include <utility>

namespace ridge {

FoldedSingletons FoldedSingletons::Fold(termfeatures::CsrMatrix& x) {
  const auto m = static_cast<std::size_t>(x.cols);
  // The rows holding each column (1, or 2 for more), then its index after
  // folding.
  std::vector<uint32_t> to(m, 0);
  // Counts stop at 2, since only one entry has to be told from several. A column with no entry
  // stays at 0 and is kept, so it still has an index after folding.
  for (const uint32_t c : x.col) to[c] = to[c] == 0 ? 1 : 2;
  uint32_t next = 0;
  std::vector<uint32_t> kept;
  for (std::size_t j = 0; j < m; ++j) {
    if (to[j] == 1) {
      to[j] = kFolded;
    } else {
      to[j] = next++;
      kept.push_back(static_cast<uint32_t>(j));
    }
  }
  const int64_t columnsBefore = x.cols;
  // `next` is final by now: with 11 kept columns the first folding row gets column 11, the second
  // 12. Lying past every kept index, the folded entry also stands last in its row in column order,
  // as UnfoldRows expects.
  FoldedSingletons f = FoldBy(x, to, [next](int64_t k) { return next + static_cast<uint32_t>(k); });
  f.columnsBefore_ = columnsBefore;
  f.kept_ = std::move(kept);
  x.cols = next + f.foldedRows();
  return f;
}

FoldedSingletons FoldedSingletons::FoldBlock(termfeatures::CsrMatrix& x,
                                             std::span<const uint32_t> to,
                                             std::span<const uint32_t> foldedColumns,
                                             int64_t cols) {
  FoldedSingletons f = FoldBy(
      x, to, [foldedColumns](int64_t k) { return foldedColumns[static_cast<std::size_t>(k)]; });
  // Saved before x.cols is replaced by the whole folded matrix's count, which a block cannot work
  // out from its own rows.
  f.columnsBefore_ = x.cols;
  x.cols = cols;
  return f;
}

int64_t FoldedSingletons::RowsFolding(const termfeatures::CsrMatrix& x,
                                      std::span<const uint32_t> to) {
  int64_t rows = 0;
  for (int64_t r = 0; r < x.rows; ++r) {
    double squares = 0;
    for (int64_t e = x.rowStart[r]; e < x.rowStart[r + 1]; ++e) {
      if (to[x.col[e]] == kFolded) squares += x.value[e] * x.value[e];
    }
    // The same test as in FoldBy, so this is the number of entries FoldBlock reads from
    // foldedColumns. A row whose singletons are all stored zeros counts in neither.
    if (squares > 0) ++rows;
  }
  return rows;
}

FoldedSingletons FoldedSingletons::FromParts(std::vector<uint32_t> column,
                                             std::vector<double> value, std::vector<int64_t> first,
                                             std::vector<double> norm, std::vector<int64_t> row) {
  // `first` needs one entry more than `norm`, starting with 0, because columnsOf and valuesOf read
  // first_[k + 1]. The kept columns stay empty, so the result serves the accessors, not the
  // unfolding.
  FoldedSingletons f;
  f.column_ = std::move(column);
  f.value_ = std::move(value);
  f.first_ = std::move(first);
  f.norm_ = std::move(norm);
  f.row_ = std::move(row);
  return f;
}

template <typename FoldedColumn>
FoldedSingletons FoldedSingletons::FoldBy(termfeatures::CsrMatrix& x, std::span<const uint32_t> to,
                                          const FoldedColumn& folded) {
  FoldedSingletons f;
  int64_t out = 0;
  // Carries the old start of the row, since rowStart[r] already holds the folded one when row r is
  // read.
  int64_t begin = 0;
  for (int64_t r = 0; r < x.rows; ++r) {
    const int64_t end = x.rowStart[r + 1];
    const std::size_t firstOfRow = f.column_.size();
    double squares = 0;
    for (int64_t e = begin; e < end; ++e) {
      const uint32_t c = x.col[e];
      if (to[c] == kFolded) {
        f.column_.push_back(c);
        f.value_.push_back(x.value[e]);
        squares += x.value[e] * x.value[e];
      } else {
        x.col[out] = to[c];
        x.value[out] = x.value[e];
        ++out;
      }
    }
    // Rows only shrink or keep their length (k >= 1 entries become one), so
    // the entries move down in place.
    if (squares > 0) {
      const double norm = std::sqrt(squares);
      // The size of norm_ is the number of rows folded so far, so it is read before this row's
      // norm is pushed.
      x.col[out] = folded(static_cast<int64_t>(f.norm_.size()));
      // Where this row's singletons end and the next folding row's begin: after rows with 2 and 3
      // singletons, first_ is 0, 2, 5.
      f.first_.push_back(static_cast<int64_t>(f.column_.size()));
      f.norm_.push_back(norm);
      f.row_.push_back(r);
      x.value[out] = norm;
      ++out;
    } else {
      // Only stored zeros (which a matrix does not hold): weight 0 anyway.
      f.column_.resize(firstOfRow);
      f.value_.resize(firstOfRow);
    }
    begin = end;
    x.rowStart[r + 1] = out;
  }
  x.col.resize(static_cast<std::size_t>(out));
  x.value.resize(static_cast<std::size_t>(out));
  return f;
}

std::vector<double> FoldedSingletons::Unfold(std::span<const double> folded) const {
  std::vector<double> w(static_cast<std::size_t>(columnsBefore_), 0.0);
  for (std::size_t j = 0; j < kept_.size(); ++j) w[kept_[j]] = folded[j];
  for (std::size_t k = 0; k < norm_.size(); ++k) {
    const double t = folded[kept_.size() + k];
    for (auto i = static_cast<std::size_t>(first_[k]); i < static_cast<std::size_t>(first_[k + 1]);
         ++i) {
      // Singletons 3 and 4 have norm 5, so a folded weight of 10 gives them 6 and 8, and 3·6 + 4·8
      // is the same 50 as 5·10.
      w[column_[i]] = t * (value_[i] / norm_[k]);
    }
  }
  return w;
}

void FoldedSingletons::UnfoldRows(termfeatures::CsrMatrix& x) const {
  const auto kept = static_cast<uint32_t>(kept_.size());
  // Each folded entry gives way to its singletons.
  auto grow = static_cast<int64_t>(column_.size() - norm_.size());
  const int64_t total = x.nonZeros() + grow;
  x.col.resize(static_cast<std::size_t>(total));
  x.value.resize(static_cast<std::size_t>(total));
  // From the last row back: a row's entries only move up, and are written
  // from its end down, merging the kept entries with the row's singletons
  // by column, so nothing is overwritten before it is read.
  for (int64_t r = x.rows - 1; r >= 0; --r) {
    const int64_t begin = x.rowStart[r];
    int64_t i = x.rowStart[r + 1] - 1;
    // `grow` is how far this row's end moves up. A first row of 2 shared entries and 3 singletons
    // is 3 long when folded and 5 after, so grow is 2 and writing starts at 4 while reading starts
    // at 2.
    int64_t p = i + grow;
    int64_t single = 0;  // the row's singletons: [single, last)
    int64_t last = 0;
    if (i >= begin && x.col[i] >= kept) {
      const std::size_t k = x.col[i] - kept;
      single = first_[k];
      last = first_[k + 1];
      --i;  // the folded entry goes
    }
    // The old end was read into `i` above, and row r − 1 still finds its own old end in
    // rowStart[r].
    x.rowStart[r + 1] = p + 1;
    int64_t j = last - 1;
    while (i >= begin || j >= single) {
      if (j >= single && (i < begin || kept_[x.col[i]] < column_[static_cast<std::size_t>(j)])) {
        x.col[p] = column_[static_cast<std::size_t>(j)];
        x.value[p] = value_[static_cast<std::size_t>(j)];
        --j;
      } else {
        x.col[p] = kept_[x.col[i]];
        x.value[p] = x.value[i];
        --i;
      }
      --p;
    }
    // What remains is the growth of the rows before this one. It reaches 0 after row 0, so
    // rowStart[0] needs no change.
    grow = p + 1 - begin;
  }
  x.cols = columnsBefore_;
}

}  // namespace ridge

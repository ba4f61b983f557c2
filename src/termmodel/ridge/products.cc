#include "termmodel/ridge/products.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/fatal/fatal.h"
#include "termmodel/ridge/row_kernels.h"

namespace ridge {

Products::Products(const termfeatures::CsrMatrix& x, Workers& workers, int blocks)
    : x_(x), workers_(workers) {
  blocks = std::max(1, blocks);
  // Block b starts at the first row whose entries begin at or after b/blocks
  // of all entries.
  blockStart_.push_back(0);
  const int64_t entries = x.nonZeros();
  for (int b = 1; b < blocks; ++b) {
    const int64_t target = entries / blocks * b + entries % blocks * b / blocks;
    const auto it = std::lower_bound(x.rowStart.begin(), x.rowStart.end() - 1, target);
    blockStart_.push_back(
        std::max(blockStart_.back(), static_cast<int64_t>(it - x.rowStart.begin())));
  }
  blockStart_.push_back(x.rows);
}

Products::Products(const termfeatures::CsrMatrix& x, Workers& workers,
                   std::vector<int64_t> blockStarts)
    : x_(x), workers_(workers), blockStart_(std::move(blockStarts)) {
  fatal::Check(!blockStart_.empty() && blockStart_[0] == 0, "the first block starts at row 0");
  for (std::size_t b = 1; b < blockStart_.size(); ++b) {
    fatal::Check(blockStart_[b - 1] <= blockStart_[b] && blockStart_[b] <= x.rows,
                 "block starts ascend within the rows");
  }
  blockStart_.push_back(x.rows);
}

void Products::Forward(std::span<const double> v, std::span<double> out, RowSet set) const {
  const int blocks = static_cast<int>(blockStart_.size()) - 1;
  const int team = workers_.count();
  workers_.Run([&](int w) {
    for (int b = w; b < blocks; b += team) {
      for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
        double dot = 0;
        if (set.Has(r)) {
          for (int64_t e = x_.rowStart[r]; e < x_.rowStart[r + 1]; ++e) {
            dot += x_.value[e] * v[x_.col[e]];
          }
        }
        out[r] = dot;
      }
    }
  });
}

template <typename Accumulate>
void Products::SumBlocks(std::span<double> out, const Accumulate& accumulate) const {
  const int blocks = static_cast<int>(blockStart_.size()) - 1;
  const int team = workers_.count();
  const std::size_t m = out.size();
  buffers_.resize(static_cast<std::size_t>(team));
  for (int round = 0; round < blocks; round += team) {
    workers_.Run([&](int w) {
      const int b = round + w;
      if (b >= blocks) return;
      double* sum = out.data();
      if (b == 0) {
        std::fill(out.begin(), out.end(), 0.0);
      } else {
        std::vector<double>& buffer = buffers_[static_cast<std::size_t>(w)];
        buffer.assign(m, 0.0);
        sum = buffer.data();
      }
      accumulate(b, sum);
    });
    // Block 0 was summed into out itself.
    const int first = round == 0 ? 1 : 0;
    const int inRound = std::min(team, blocks - round);
    if (inRound <= first) continue;
    workers_.Run([&](int w) {
      const std::size_t begin = m * static_cast<std::size_t>(w) / static_cast<std::size_t>(team);
      const std::size_t end = m * static_cast<std::size_t>(w + 1) / static_cast<std::size_t>(team);
      for (int i = first; i < inRound; ++i) {
        const double* sum = buffers_[static_cast<std::size_t>(i)].data();
        for (std::size_t j = begin; j < end; ++j) out[j] += sum[j];
      }
    });
  }
}

void Products::Transpose(std::span<const double> z, std::span<double> out, RowSet set,
                         bool squared) const {
  SumBlocks(out, [&](int b, double* sum) {
    for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
      if (!set.Has(r) || z[r] == 0) continue;
      const double zr = z[r] * set.Weight(r);
      for (int64_t e = x_.rowStart[r]; e < x_.rowStart[r + 1]; ++e) {
        const double v = squared ? x_.value[e] * x_.value[e] : x_.value[e];
        sum[x_.col[e]] += v * zr;
      }
    }
  });
}

template <typename Skip, typename Dot>
double Products::GramOf(std::span<const double> v, std::span<double> out, RowSet set,
                        const Skip& skip, const Dot& dot) const {
  std::vector<double> dots(blockStart_.size() - 1, 0.0);
  const uint32_t* col = x_.col.data();
  const double* value = x_.value.data();
  SumBlocks(out, [&](int b, double* sum) {
    double dotSum = 0;
    for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
      if (!set.Has(r) || skip(r)) continue;
      const int64_t begin = x_.rowStart[r];
      const int64_t end = x_.rowStart[r + 1];
      const double d = dot(r, RowDot(col, value, begin, end, v.data()));
      dotSum += d;
      if (d == 0) continue;
      for (int64_t e = begin; e < end; ++e) sum[col[e]] += value[e] * d;
    }
    dots[static_cast<std::size_t>(b)] = dotSum;
  });
  double total = 0;
  for (const double d : dots) total += d;
  return total;
}

double Products::Gram(std::span<const double> v, std::span<double> out, RowSet set) const {
  return GramOf(
      v, out, set, [](int64_t) { return false; },
      [&](int64_t r, double rowDot) { return set.Weight(r) * rowDot; });
}

void Products::ForwardBlock(std::span<const double> v, int k, std::span<double> out,
                            RowSet set) const {
  const int blocks = static_cast<int>(blockStart_.size()) - 1;
  const int team = workers_.count();
  const auto width = static_cast<std::size_t>(k);
  workers_.Run([&](int w) {
    for (int b = w; b < blocks; b += team) {
      for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
        // Each vector's dot in its own accumulator, the entries in order.
        double* row = out.data() + static_cast<std::size_t>(r) * width;
        std::fill(row, row + width, 0.0);
        if (!set.Has(r)) continue;
        for (int64_t e = x_.rowStart[r]; e < x_.rowStart[r + 1]; ++e) {
          const double* vj = v.data() + x_.col[e] * width;
          const double x = x_.value[e];
          for (std::size_t c = 0; c < width; ++c) row[c] += x * vj[c];
        }
      }
    }
  });
}

void Products::TransposeBlock(std::span<const double> z, int k, std::span<double> out,
                              RowSet set) const {
  const auto width = static_cast<std::size_t>(k);
  SumBlocks(out, [&](int b, double* sum) {
    for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
      if (!set.Has(r)) continue;
      const double* zr = z.data() + static_cast<std::size_t>(r) * width;
      const double rowWeight = set.Weight(r);
      for (int64_t e = x_.rowStart[r]; e < x_.rowStart[r + 1]; ++e) {
        double* target = sum + x_.col[e] * width;
        for (std::size_t c = 0; c < width; ++c) {
          if (zr[c] != 0) target[c] += x_.value[e] * (zr[c] * rowWeight);
        }
      }
    }
  });
}

namespace {

// At most this many vectors share one pass over the matrix (GramBlock), side
// by side: a pass reads and writes kGroup values a column, in one or two
// cache lines. Fewer, and the matrix is read more often; on 10 classes of
// package descriptions one group of 10 took about half the time of groups
// of 4 or of 8 and 2 (bench_term_model --products).
constexpr std::size_t kGroup = 16;

// How many entries ahead the kernels below ask for the rows they will read.
constexpr int64_t kAhead = 32;

// Asks for the cache lines of the W values at p.
template <std::size_t W>
inline void Prefetch(const double* p) {
  for (std::size_t i = 0; i < W; i += 8) __builtin_prefetch(p + i);
  if constexpr (W % 8 != 0) __builtin_prefetch(p + W - 1);
}

// The dots of rows [first, last) with W vectors held side by side in v
// (entry j of vector c at j·W + c), W values a row into dots (0 for a row
// outside `set`, a weighted row's scaled by its weight, as Gram scales
// them), each also added to dotSum in row order. Each dot in RowDot's four
// interleaved sums added as (s0 + s1) + (s2 + s3): the bits of RowDot for
// that vector alone. Built for AVX2 too: the lanes are the vectors, so the
// sums are the same operations in the same order either way.
template <std::size_t W>
TRC_VECTOR_CLONES void GroupRowDots(const uint32_t* col, const double* value,
                                    const int64_t* rowStart, int64_t first, int64_t last,
                                    const double* v, const RowSet& set, double* dots,
                                    double* dotSum) {
  const int64_t lastEntry = rowStart[last];
  for (int64_t r = first; r < last; ++r) {
    double* rowDots = dots + static_cast<std::size_t>(r) * W;
    if (!set.Has(r)) {
      for (std::size_t c = 0; c < W; ++c) rowDots[c] = 0;
      continue;
    }
    const int64_t begin = rowStart[r];
    const int64_t end = rowStart[r + 1];
    double s0[W] = {}, s1[W] = {}, s2[W] = {}, s3[W] = {};
    int64_t e = begin;
    for (; e + 4 <= end; e += 4) {
      // The rows of v a few entries on, asked for now: the gathers are
      // most of the pass, and a processor cannot foresee them.
      for (int64_t a = e + kAhead; a < std::min(e + kAhead + 4, lastEntry); ++a) {
        Prefetch<W>(v + col[a] * W);
      }
      const double* v0 = v + col[e] * W;
      const double* v1 = v + col[e + 1] * W;
      const double* v2 = v + col[e + 2] * W;
      const double* v3 = v + col[e + 3] * W;
      const double x0 = value[e], x1 = value[e + 1], x2 = value[e + 2], x3 = value[e + 3];
      for (std::size_t c = 0; c < W; ++c) {
        s0[c] += x0 * v0[c];
        s1[c] += x1 * v1[c];
        s2[c] += x2 * v2[c];
        s3[c] += x3 * v3[c];
      }
    }
    const double rowWeight = set.Weight(r);
    for (std::size_t c = 0; c < W; ++c) {
      if (e < end) s0[c] += value[e] * v[col[e] * W + c];
      if (e + 1 < end) s1[c] += value[e + 1] * v[col[e + 1] * W + c];
      if (e + 2 < end) s2[c] += value[e + 2] * v[col[e + 2] * W + c];
      rowDots[c] = rowWeight * ((s0[c] + s1[c]) + (s2[c] + s3[c]));
      dotSum[c] += rowDots[c];
    }
  }
}

// The sums of columns [begin, end) (each column's entries, rows ascending,
// in row/value from start[j]) with W dots a row side by side in t, each
// row's share in row order, taken block by block (a block's rows below
// blockStart[b + 1]): each block's sum from 0, added to the total in block
// order, as Products::SumBlocks adds the blocks' vectors. The bits of Gram's
// sums. Vector c of column j goes to out[j·width + at[c]].
template <std::size_t W>
TRC_VECTOR_CLONES void GroupColumnSums(const uint32_t* row, const double* value,
                                       const int64_t* start, std::size_t begin, std::size_t end,
                                       const double* t, const int64_t* blockStart,
                                       std::size_t blocks, std::size_t width, const std::size_t* at,
                                       double* out) {
  const int64_t lastEntry = start[end];
  for (std::size_t j = begin; j < end; ++j) {
    double total[W] = {};
    int64_t e = start[j];
    const int64_t last = start[j + 1];
    for (std::size_t b = 0; b < blocks; ++b) {
      double s[W] = {};
      for (; e < last && row[e] < blockStart[b + 1]; ++e) {
        if (e + kAhead < lastEntry) Prefetch<W>(t + static_cast<std::size_t>(row[e + kAhead]) * W);
        const double* tr = t + static_cast<std::size_t>(row[e]) * W;
        const double x = value[e];
        for (std::size_t c = 0; c < W; ++c) s[c] += x * tr[c];
      }
      for (std::size_t c = 0; c < W; ++c) total[c] = b == 0 ? s[c] : total[c] + s[c];
    }
    for (std::size_t c = 0; c < W; ++c) out[j * width + at[c]] = total[c];
  }
}

// Runs fn.template operator()<W>(first) over `count` vectors in groups of
// kGroup, the last group the rest.
template <std::size_t W, typename Fn>
void RestGroup(std::size_t rest, std::size_t first, const Fn& fn) {
  if constexpr (W > 0) {
    if (rest == W) {
      fn.template operator()<W>(first);
    } else {
      RestGroup<W - 1>(rest, first, fn);
    }
  }
}

template <typename Fn>
void EachGroup(std::size_t count, const Fn& fn) {
  std::size_t first = 0;
  for (; first + kGroup <= count; first += kGroup) fn.template operator()<kGroup>(first);
  RestGroup<kGroup - 1>(count - first, first, fn);
}

}  // namespace

void Products::GramBlock(std::span<const double> v, int k, std::span<const bool> active,
                         std::span<double> out, std::span<double> dotSums, RowSet set) const {
  const auto width = static_cast<std::size_t>(k);
  const std::size_t blocks = blockStart_.size() - 1;
  const auto m = static_cast<std::size_t>(x_.cols);
  const Columns& columns = ColumnsOf();
  // Only the active vectors are computed, up to kGroup at a time, each group
  // copied side by side first: a pass then reads and writes vectors of
  // kGroup values a column, not k, and the caches hold more of them.
  std::vector<std::size_t> which;
  for (std::size_t c = 0; c < width; ++c) {
    if (active[c]) which.push_back(c);
  }
  if (which.size() < width) {
    ForColumns([&](int, std::size_t begin, std::size_t end) {
      for (std::size_t j = begin; j < end; ++j) {
        for (std::size_t c = 0; c < width; ++c) {
          if (!active[c]) out[j * width + c] = 0;
        }
      }
    });
  }
  std::vector<double> sums(blocks * kGroup, 0.0);
  const uint32_t* col = x_.col.data();
  const double* value = x_.value.data();
  std::vector<double>& group = columns.group;
  std::vector<double>& dots = columns.dots;
  const int team = workers_.count();
  EachGroup(which.size(), [&]<std::size_t W>(std::size_t first) {
    const std::size_t* at = which.data() + first;
    dots.resize(static_cast<std::size_t>(x_.rows) * W);
    // All k vectors in one group are v itself.
    const double* source = v.data();
    if (W != width) {
      group.resize(m * W);
      ForColumns([&](int, std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
          for (std::size_t c = 0; c < W; ++c) group[j * W + c] = v[j * width + at[c]];
        }
      });
      source = group.data();
    }
    // Every row's dots (0 for rows outside the set), block by block; then
    // each column's sums of its rows' dots, which reads the dots where
    // Gram's pass scatters into a vector over the columns. A row's dot 0
    // adds ±0 to a sum, which leaves it as it is (a sum that starts at +0
    // never becomes −0): the bits of Gram, which skips such a row.
    std::fill(sums.begin(), sums.end(), 0.0);
    workers_.Run([&](int w) {
      for (int b = w; b < static_cast<int>(blocks); b += team) {
        GroupRowDots<W>(col, value, x_.rowStart.data(), blockStart_[b], blockStart_[b + 1], source,
                        set, dots.data(), sums.data() + static_cast<std::size_t>(b) * kGroup);
      }
    });
    workers_.Run([&](int w) {
      GroupColumnSums<W>(columns.row.data(), columns.value.data(), columns.start.data(),
                         columns.share[static_cast<std::size_t>(w)],
                         columns.share[static_cast<std::size_t>(w) + 1], dots.data(),
                         blockStart_.data(), blocks, width, at, out.data());
    });
    for (std::size_t c = 0; c < W; ++c) {
      double total = 0;
      for (std::size_t b = 0; b < blocks; ++b) total += sums[b * kGroup + c];
      dotSums[at[c]] = total;
    }
  });
  for (std::size_t c = 0; c < width; ++c) {
    if (!active[c]) dotSums[c] = 0;
  }
}

uint64_t Products::ColumnCopyBytes(const termfeatures::CsrMatrix& x, int k) {
  const auto width =
      static_cast<uint64_t>(std::min<std::size_t>(kGroup, static_cast<std::size_t>(k)));
  return static_cast<uint64_t>(x.nonZeros()) * (sizeof(uint32_t) + sizeof(double)) +
         static_cast<uint64_t>(x.cols + 1) * sizeof(int64_t) +
         width * sizeof(double) * static_cast<uint64_t>(x.cols + x.rows);
}

const Products::Columns& Products::ColumnsOf() const {
  if (columns_) return *columns_;
  fatal::Check(x_.rows <= int64_t{UINT32_MAX}, "the rows are numbered in 32 bits");
  auto columns = std::make_unique<Columns>();
  const auto m = static_cast<std::size_t>(x_.cols);
  columns->start.assign(m + 1, 0);
  for (const uint32_t c : x_.col) ++columns->start[c + 1];
  for (std::size_t j = 0; j < m; ++j) columns->start[j + 1] += columns->start[j];
  std::vector<int64_t> next(columns->start.begin(), columns->start.end() - 1);
  columns->row.resize(x_.col.size());
  columns->value.resize(x_.col.size());
  for (int64_t r = 0; r < x_.rows; ++r) {
    for (int64_t e = x_.rowStart[r]; e < x_.rowStart[r + 1]; ++e) {
      const int64_t at = next[x_.col[e]]++;
      columns->row[static_cast<std::size_t>(at)] = static_cast<uint32_t>(r);
      columns->value[static_cast<std::size_t>(at)] = x_.value[e];
    }
  }
  const auto team = static_cast<std::size_t>(workers_.count());
  const auto entries = static_cast<std::size_t>(x_.nonZeros());
  columns->share.push_back(0);
  for (std::size_t w = 1; w < team; ++w) {
    const auto target = static_cast<int64_t>(entries / team * w + entries % team * w / team);
    const auto it = std::lower_bound(columns->start.begin(), columns->start.end() - 1, target);
    columns->share.push_back(
        std::max(columns->share.back(), static_cast<std::size_t>(it - columns->start.begin())));
  }
  columns->share.push_back(m);
  columns_ = std::move(columns);
  return *columns_;
}

double Products::WeightedGram(std::span<const double> v, double shift,
                              std::span<const double> weight, std::span<double> out,
                              RowSet set) const {
  return GramOf(
      v, out, set, [&](int64_t r) { return weight[r] == 0; },
      [&](int64_t r, double rowDot) { return weight[r] * set.Weight(r) * (rowDot + shift); });
}

}  // namespace ridge

#include "termmodel/ridge/products.h"

#include <algorithm>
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

double Products::Gram(std::span<const double> v, std::span<double> out, RowSet set) const {
  std::vector<double> dots(blockStart_.size() - 1, 0.0);
  const uint32_t* col = x_.col.data();
  const double* value = x_.value.data();
  SumBlocks(out, [&](int b, double* sum) {
    double dotSum = 0;
    for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
      if (!set.Has(r)) continue;
      const int64_t begin = x_.rowStart[r];
      const int64_t end = x_.rowStart[r + 1];
      const double dot = set.Weight(r) * RowDot(col, value, begin, end, v.data());
      dotSum += dot;
      if (dot == 0) continue;
      for (int64_t e = begin; e < end; ++e) sum[col[e]] += value[e] * dot;
    }
    dots[static_cast<std::size_t>(b)] = dotSum;
  });
  double total = 0;
  for (const double d : dots) total += d;
  return total;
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

void Products::GramBlock(std::span<const double> v, int k, std::span<const bool> active,
                         std::span<double> out, std::span<double> dotSums, RowSet set) const {
  const auto width = static_cast<std::size_t>(k);
  const std::size_t blocks = blockStart_.size() - 1;
  std::vector<double> sums(blocks * width, 0.0);
  const uint32_t* col = x_.col.data();
  const double* value = x_.value.data();
  SumBlocks(out, [&](int b, double* sum) {
    // Each row's k dot products in one pass over its entries, each in
    // RowDot's four interleaved sums (entry e to sum e mod 4 from the row's
    // start, added as (s0 + s1) + (s2 + s3)): the bits of RowDot for that
    // vector alone.
    std::vector<double> partial(4 * width);
    std::vector<double> dot(width, 0.0);
    double* dotSum = sums.data() + static_cast<std::size_t>(b) * width;
    for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
      if (!set.Has(r)) continue;
      const int64_t begin = x_.rowStart[r];
      const int64_t end = x_.rowStart[r + 1];
      std::fill(partial.begin(), partial.end(), 0.0);
      for (int64_t e = begin; e < end; ++e) {
        double* s = partial.data() + static_cast<std::size_t>((e - begin) & 3) * width;
        const double* vj = v.data() + col[e] * width;
        const double x = value[e];
        for (std::size_t c = 0; c < width; ++c) s[c] += x * vj[c];
      }
      bool any = false;
      const double rowWeight = set.Weight(r);
      for (std::size_t c = 0; c < width; ++c) {
        const double d = active[c] ? rowWeight * ((partial[c] + partial[width + c]) +
                                                  (partial[2 * width + c] + partial[3 * width + c]))
                                   : 0.0;
        dot[c] = d;
        dotSum[c] += d;
        any = any || d != 0;
      }
      if (!any) continue;
      // A vector whose dot is 0 adds ±0, which leaves every sum as it is (a
      // sum that starts at +0 never becomes −0): the bits of Gram, which
      // skips such a row.
      for (int64_t e = begin; e < end; ++e) {
        double* target = sum + col[e] * width;
        const double x = value[e];
        for (std::size_t c = 0; c < width; ++c) target[c] += x * dot[c];
      }
    }
  });
  for (std::size_t c = 0; c < width; ++c) {
    double total = 0;
    for (std::size_t b = 0; b < blocks; ++b) total += sums[b * width + c];
    dotSums[c] = total;
  }
}

double Products::WeightedGram(std::span<const double> v, double shift,
                              std::span<const double> weight, std::span<double> out,
                              RowSet set) const {
  std::vector<double> dots(blockStart_.size() - 1, 0.0);
  const uint32_t* col = x_.col.data();
  const double* value = x_.value.data();
  SumBlocks(out, [&](int b, double* sum) {
    double dotSum = 0;
    for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
      if (!set.Has(r) || weight[r] == 0) continue;
      const int64_t begin = x_.rowStart[r];
      const int64_t end = x_.rowStart[r + 1];
      const double dot =
          weight[r] * set.Weight(r) * (RowDot(col, value, begin, end, v.data()) + shift);
      dotSum += dot;
      if (dot == 0) continue;
      for (int64_t e = begin; e < end; ++e) sum[col[e]] += value[e] * dot;
    }
    dots[static_cast<std::size_t>(b)] = dotSum;
  });
  double total = 0;
  for (const double d : dots) total += d;
  return total;
}

}  // namespace ridge

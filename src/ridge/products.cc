/*
 * Multiplies a sparse matrix, or its transpose, by a vector on a team of workers, skipping rows
 * outside a RowSet. The constructor cuts the rows into blocks of roughly equal entry count, which
 * both products share out. Transpose keeps its partial sums in buffers_, so calls on one object
 * must not overlap.
 */
#include "ridge/products.h"

#include <algorithm>

namespace ridge {

Products::Products(const termfeatures::CsrMatrix& x, Workers& workers, int blocks)
    : x_(x), workers_(workers) {
  blocks = std::max(1, blocks);
  // Block b starts at the first row whose entries begin at or after b/blocks
  // of all entries.
  blockStart_.push_back(0);
  const int64_t entries = x.nonZeros();
  for (int b = 1; b < blocks; ++b) {
    // Quotient and remainder are scaled apart, so entries * b is never formed: 10 entries in 4
    // blocks give targets 2, 5 and 7.
    const int64_t target = entries / blocks * b + entries % blocks * b / blocks;
    const auto it = std::lower_bound(x.rowStart.begin(), x.rowStart.end() - 1, target);
    blockStart_.push_back(
        std::max(blockStart_.back(), static_cast<int64_t>(it - x.rowStart.begin())));
  }
  blockStart_.push_back(x.rows);
}

void Products::Forward(std::span<const double> v, std::span<double> out, RowSet set) const {
  const int blocks = static_cast<int>(blockStart_.size()) - 1;
  const int team = workers_.count();
  workers_.Run([&](int w) {
    for (int b = w; b < blocks; b += team) {
      for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
        // Rows outside the set are still written, as 0, because RidgeProblem::Apply sums the whole
        // of out.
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

void Products::Transpose(std::span<const double> z, std::span<double> out, RowSet set,
                         bool squared) const {
  const int blocks = static_cast<int>(blockStart_.size()) - 1;
  const int team = workers_.count();
  const auto m = static_cast<std::size_t>(x_.cols);
  buffers_.resize(static_cast<std::size_t>(team));
  std::fill(out.begin(), out.end(), 0.0);
  // Rows of different blocks can hit the same column, so each block is summed in its own buffer
  // and the buffers are added in block order. The rounding therefore depends on the number of
  // blocks, not on the team's size.
  for (int round = 0; round < blocks; round += team) {
    workers_.Run([&](int w) {
      const int b = round + w;
      if (b >= blocks) return;
      std::vector<double>& sum = buffers_[static_cast<std::size_t>(w)];
      sum.assign(m, 0.0);
      for (int64_t r = blockStart_[b]; r < blockStart_[b + 1]; ++r) {
        if (!set.Has(r) || z[r] == 0) continue;
        const double zr = z[r];
        for (int64_t e = x_.rowStart[r]; e < x_.rowStart[r + 1]; ++e) {
          const double v = squared ? x_.value[e] * x_.value[e] : x_.value[e];
          sum[x_.col[e]] += v * zr;
        }
      }
    });
    const int inRound = std::min(team, blocks - round);
    workers_.Run([&](int w) {
      // Each worker adds up its own range of columns: 10 columns and 4 workers split at 2, 5 and
      // 7.
      const std::size_t begin = m * static_cast<std::size_t>(w) / static_cast<std::size_t>(team);
      const std::size_t end = m * static_cast<std::size_t>(w + 1) / static_cast<std::size_t>(team);
      for (int i = 0; i < inRound; ++i) {
        const double* sum = buffers_[static_cast<std::size_t>(i)].data();
        for (std::size_t j = begin; j < end; ++j) out[j] += sum[j];
      }
    });
  }
}

}  // namespace ridge

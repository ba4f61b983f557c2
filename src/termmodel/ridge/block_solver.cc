/*
 * Solves ridge regressions for several target vectors at once by conjugate gradients,
 * preconditioned with the diagonal, on one matrix and row set. Vectors are stored interleaved,
 * entry j of vector c at j * width + c, so one pass over the matrix serves them all, while each
 * keeps its own step sizes and stopping point. The constructor centres the data through means,
 * without changing the sparse matrix, and builds the right-hand sides. Solve handles a single
 * lambda; TakePath followed by Advance calls carries weights and residual from one lambda to the
 * next. Both end in Iterate, which also sets the biases.
 */
#include "termmodel/ridge/block_solver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace ridge {
namespace {

// Partial sums per column chunk (Products::ForColumns), added in chunk
// order: one set per vector.
using Parts = std::array<double, kColumnChunks>;

// Adding in chunk order gives the same bits whichever thread finished its chunk first.
double Total(const Parts& parts) {
  double sum = 0;
  for (const double part : parts) sum += part;
  return sum;
}

// The indexes of the active vectors.
std::vector<std::size_t> Active(std::span<const bool> active) {
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < active.size(); ++c) {
    if (active[c]) out.push_back(c);
  }
  return out;
}

// Runs body(index), index(t) being the t-th of the vectors `on`: the
// identity when every vector is on, so that the loops over the vectors run
// over consecutive values (and are vectorised), else the list.
template <typename Body>
void OverVectors(const std::vector<std::size_t>& on, std::size_t width, const Body& body) {
  // The list is ascending without repeats, so a full length means it is exactly 0 to width - 1.
  if (on.size() == width) {
    body([](std::size_t t) { return t; });
  } else {
    body([&on](std::size_t t) { return on[t]; });
  }
}

}  // namespace

// Picks one vector out of the interleaved weights: with 3 columns and 2 vectors, c = 1 reads
// entries 1, 3 and 5. The solution must hold at least one bias, since their number is the divisor.
std::vector<double> BlockSolution::Weights(int c) const {
  const std::size_t k = bias.size();
  std::vector<double> out(weights.size() / k);
  for (std::size_t j = 0; j < out.size(); ++j)
    out[j] = weights[j * k + static_cast<std::size_t>(c)];
  return out;
}

// Takes y by rows, k targets to a row, and treats a k below 1 as 1. A diagonal of one value per
// column replaces the computed one and saves the squared product; one of another length, such as
// the empty one, is ignored.
BlockRidgeProblem::BlockRidgeProblem(const Products& products, std::span<const double> y, int k,
                                     RowSet set, std::span<const double> diagonal)
    : products_(products), set_(set), k_(std::max(1, k)) {
  const int64_t n = products.rows();
  const auto m = static_cast<std::size_t>(products.cols());
  const auto width = static_cast<std::size_t>(k_);
  std::vector<double> ySum(width, 0.0);
  {
    // Weighted sums and means with row weights, as RidgeProblem's.
    std::vector<double> z(static_cast<std::size_t>(n), 0.0);
    double weightSum = 0;
    for (int64_t r = 0; r < n; ++r) {
      if (!set.Has(r)) continue;
      ++count_;
      const double w = set.Weight(r);
      weightSum += w;
      for (std::size_t c = 0; c < width; ++c)
        ySum[c] += w * y[static_cast<std::size_t>(r) * width + c];
      // With 1 in the chosen rows, the transposed product gives the column sums, and its squared
      // form the sums of squares.
      z[r] = 1;
    }
    // An empty row set divides by 1 instead of 0, so the means come out as 0 rather than NaN.
    const double count = count_ == 0 ? 1.0 : weightSum;
    xMean_.resize(m);
    products.Transpose(z, xMean_, set);
    for (std::size_t j = 0; j < m; ++j) xMean_[j] /= count;
    if (diagonal.size() == m) {
      diagonal_ = diagonal;
    } else {
      colSquares_.resize(m);
      products.Transpose(z, colSquares_, set, /*squared=*/true);
      for (std::size_t j = 0; j < m; ++j) {
        // Sum of squares about the mean: a column of 1 and 3 has 10 - 2 * 2 * 2 = 2. For a nearly
        // constant column rounding can take this below 0, which would spoil the preconditioner,
        // hence the clamp.
        colSquares_[j] = std::max(0.0, colSquares_[j] - count * xMean_[j] * xMean_[j]);
      }
    }
    yMean_.resize(width);
    for (std::size_t c = 0; c < width; ++c) yMean_[c] = ySum[c] / count;
  }
  std::vector<double> z(static_cast<std::size_t>(n) * width, 0.0);
  // Zero in exact arithmetic; what rounding leaves is kept so that its share can be taken out of
  // the right-hand side below.
  std::vector<double> centredSum(width, 0.0);
  for (int64_t r = 0; r < n; ++r) {
    if (!set.Has(r)) continue;
    for (std::size_t c = 0; c < width; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * width + c;
      z[i] = y[i] - yMean_[c];
      centredSum[c] += set.Weight(r) * z[i];
    }
  }
  rhs_.resize(m * width);
  products.TransposeBlock(z, k_, rhs_, set);
  for (std::size_t j = 0; j < m; ++j) {
    // Completes the product with the centred columns: the sum of (x - mean) * z is the sum of x *
    // z less mean times the sum of z.
    for (std::size_t c = 0; c < width; ++c) rhs_[j * width + c] -= xMean_[j] * centredSum[c];
  }
  // The scale against which residuals are measured. It is 0 for a target that is constant over the
  // rows, and the code that divides by it tests for that first.
  rhsNorm_.assign(width, 0.0);
  for (std::size_t c = 0; c < width; ++c) {
    double s = 0;
    for (std::size_t j = 0; j < m; ++j) s += rhs_[j * width + c] * rhs_[j * width + c];
    rhsNorm_[c] = std::sqrt(s);
  }
}

// Multiplies the active vectors by the centred Gram matrix plus lambda on the diagonal, and puts
// each vector's dot product with its result in vOut. Centring needs just the sum of the rows'
// dots: for a column of 1 and 3 and v = 1 the raw product is 10, the dots sum to 4 and the mean is
// 2, so 10 - 2 * 4 = 2, plus lambda. Inactive vectors get 0 in vOut.
void BlockRidgeProblem::Apply(double lambda, std::span<const double> v,
                              std::span<const bool> active, std::span<double> out,
                              std::span<double> vOut) const {
  const auto width = static_cast<std::size_t>(k_);
  std::vector<double> dotSum(width, 0.0);
  products_.GramBlock(v, k_, active, out, dotSum, set_);
  std::vector<Parts> parts(width, Parts{});
  const std::vector<std::size_t> on = Active(active);
  const std::size_t count = on.size();
  // The columns in order, each vector's sum in its own accumulator: every
  // vector's sum adds its terms in the order of RidgeProblem's.
  OverVectors(on, width, [&](const auto index) {
    products_.ForColumns([&](int chunk, std::size_t begin, std::size_t end) {
      // Slots are numbered by position among the active vectors, not by vector; on[t] maps them
      // back when the chunk stores its sums.
      std::vector<double> sum(count, 0.0);
      double* __restrict acc = sum.data();
      const double* __restrict dots = dotSum.data();
      for (std::size_t j = begin; j < end; ++j) {
        double* __restrict o = out.data() + j * width;
        const double* __restrict vj = v.data() + j * width;
        const double mean = xMean_[j];
        for (std::size_t t = 0; t < count; ++t) {
          const std::size_t c = index(t);
          o[c] = o[c] - mean * dots[c] + lambda * vj[c];
          acc[t] += vj[c] * o[c];
        }
      }
      for (std::size_t t = 0; t < count; ++t)
        parts[on[t]][static_cast<std::size_t>(chunk)] = acc[t];
    });
  });
  for (std::size_t c = 0; c < width; ++c) vOut[c] = active[c] ? Total(parts[c]) : 0.0;
}

// On entry r must be the right-hand side less the matrix times s.weights for this lambda, and
// s.iterations the steps already counted against maxIterations. Both the weights and r are updated
// in place, which lets a path go on from them at the next lambda.
void BlockRidgeProblem::Iterate(double lambda, BlockSolution& s, std::vector<double>& r,
                                double tolerance, int64_t maxIterations) const {
  const auto width = static_cast<std::size_t>(k_);
  const std::size_t m = xMean_.size();
  // An empty colSquares_ means that the constructor was given the diagonal.
  const double* d = colSquares_.empty() ? diagonal_.data() : colSquares_.data();
  std::vector<double> p(m * width);
  std::vector<double> q(m * width);
  double* w = s.weights.data();
  std::vector<Parts> rzPart(width, Parts{});
  std::vector<Parts> rrPart(width, Parts{});
  products_.ForColumns([&](int chunk, std::size_t begin, std::size_t end) {
    std::vector<double> rz(width, 0.0);
    std::vector<double> rr(width, 0.0);
    for (std::size_t j = begin; j < end; ++j) {
      for (std::size_t c = 0; c < width; ++c) {
        const std::size_t i = j * width + c;
        // The first direction is the preconditioned residual. A constant column can have d[j] = 0,
        // and then lambda alone keeps the divisor above 0.
        p[i] = r[i] / (d[j] + lambda);
        rz[c] += r[i] * p[i];
        rr[c] += r[i] * r[i];
      }
    }
    for (std::size_t c = 0; c < width; ++c) {
      rzPart[c][static_cast<std::size_t>(chunk)] = rz[c];
      rrPart[c][static_cast<std::size_t>(chunk)] = rr[c];
    }
  });
  std::vector<double> rz(width);
  std::vector<double> rNorm(width);
  std::vector<double> goal(width);
  for (std::size_t c = 0; c < width; ++c) {
    rz[c] = Total(rzPart[c]);
    rNorm[c] = std::sqrt(Total(rrPart[c]));
    // A zero right-hand side has goal 0, which a zero residual meets at once, so that vector takes
    // no step.
    goal[c] = tolerance * rhsNorm_[c];
  }
  // std::vector<bool> packs bits; a span needs real bools.
  std::unique_ptr<bool[]> active(new bool[width]);
  // Runs before every step and can only switch vectors off: one that has reached its goal or its
  // limit keeps its weights while the others go on.
  const auto update = [&] {
    bool any = false;
    for (std::size_t c = 0; c < width; ++c) {
      active[c] = active[c] && rNorm[c] > goal[c] && s.iterations[c] < maxIterations;
      any = any || active[c];
    }
    return any;
  };
  std::fill(active.get(), active.get() + width, true);
  std::vector<double> pq(width);
  std::vector<double> alpha(width);
  const std::span<const bool> on(active.get(), width);
  while (update()) {
    Apply(lambda, p, on, q, pq);
    for (std::size_t c = 0; c < width; ++c) {
      if (!active[c]) continue;
      // Without positive curvature along p there is no usable step length. Written as a negation,
      // the test also stops a vector whose pq is NaN.
      if (!(pq[c] > 0)) {
        active[c] = false;
        continue;
      }
      alpha[c] = rz[c] / pq[c];
    }
    // Listed again after the test above, so that a vector just switched off is not moved by an
    // alpha that was never set for it.
    const std::vector<std::size_t> moving = Active(on);
    const std::size_t count = moving.size();
    OverVectors(moving, width, [&](const auto index) {
      products_.ForColumns([&](int chunk, std::size_t begin, std::size_t end) {
        // One allocation per chunk holds both sums: the first count slots for r * r / scale, the
        // next count for r * r.
        std::vector<double> sums(2 * count, 0.0);
        double* __restrict rzNext = sums.data();
        double* __restrict rr = sums.data() + count;
        const double* __restrict step = alpha.data();
        for (std::size_t j = begin; j < end; ++j) {
          double* __restrict wj = w + j * width;
          double* __restrict rj = r.data() + j * width;
          double* __restrict qj = q.data() + j * width;
          const double* __restrict pj = p.data() + j * width;
          const double scale = d[j] + lambda;
          for (std::size_t t = 0; t < count; ++t) {
            const std::size_t c = index(t);
            wj[c] += step[c] * pj[c];
            rj[c] -= step[c] * qj[c];
            // The preconditioned residual r/scale, computed again where the
            // direction is updated rather than stored.
            rzNext[t] += rj[c] * (rj[c] / scale);
            rr[t] += rj[c] * rj[c];
          }
        }
        for (std::size_t t = 0; t < count; ++t) {
          rzPart[moving[t]][static_cast<std::size_t>(chunk)] = rzNext[t];
          rrPart[moving[t]][static_cast<std::size_t>(chunk)] = rr[t];
        }
      });
    });
    // Beta is the ratio of the new to the old preconditioned residual product, so it has to be
    // taken before rz is overwritten.
    std::vector<double> beta(width, 0.0);
    for (std::size_t c = 0; c < width; ++c) {
      if (!active[c]) continue;
      ++s.iterations[c];
      const double rzNext = Total(rzPart[c]);
      beta[c] = rzNext / rz[c];
      rz[c] = rzNext;
      rNorm[c] = std::sqrt(Total(rrPart[c]));
    }
    // The new direction needs beta, which depends on sums over all the columns, so this cannot be
    // part of the pass that updates r.
    OverVectors(moving, width, [&](const auto index) {
      products_.ForColumns([&](int, std::size_t begin, std::size_t end) {
        const double* __restrict b = beta.data();
        for (std::size_t j = begin; j < end; ++j) {
          double* __restrict pj = p.data() + j * width;
          const double* __restrict rj = r.data() + j * width;
          const double scale = d[j] + lambda;
          for (std::size_t t = 0; t < count; ++t) {
            const std::size_t c = index(t);
            // The residual over scale plus beta times the old direction, which makes the new
            // direction conjugate to the ones before it in exact arithmetic.
            pj[c] = rj[c] / scale + b[c] * pj[c];
          }
        }
      });
    });
  }
  for (std::size_t c = 0; c < width; ++c) {
    // Uses the residual carried along by the updates, which rounding can move away from the true
    // one; a zero right-hand side reports 0 instead of dividing by 0.
    s.residualRatio[c] = rhsNorm_[c] == 0 ? 0 : rNorm[c] / rhsNorm_[c];
    double dot = 0;
    for (std::size_t j = 0; j < m; ++j) dot += xMean_[j] * w[j * width + c];
    // The weights were fitted to centred data, so the bias moves the plane through the means: with
    // target mean 5, column mean 2 and weight 1.5 it is 5 - 3 = 2.
    s.bias[c] = yMean_[c] - dot;
  }
}

// A start with as many values as rhs_ holds is used as the first weights, at the cost of one extra
// matrix product; any other length, the empty one included, starts from zero weights, whose
// residual is the right-hand side itself.
BlockSolution BlockRidgeProblem::Solve(double lambda, std::span<const double> start,
                                       double tolerance, int64_t maxIterations) const {
  const auto width = static_cast<std::size_t>(k_);
  const std::size_t size = rhs_.size();
  BlockSolution s;
  s.bias.assign(width, 0.0);
  s.iterations.assign(width, 0);
  s.residualRatio.assign(width, 0.0);
  s.weights.assign(size, 0.0);
  std::vector<double> r(rhs_);
  if (start.size() == size) {
    std::copy(start.begin(), start.end(), s.weights.begin());
    std::unique_ptr<bool[]> active(new bool[width]);
    for (std::size_t c = 0; c < width; ++c) active[c] = rhsNorm_[c] > 0;
    std::vector<double> applied(size);
    std::vector<double> unused(width);
    Apply(lambda, s.weights, std::span<const bool>(active.get(), width), applied, unused);
    for (std::size_t i = 0; i < size; ++i) {
      // Brings r into line with the starting weights, as Iterate expects.
      if (active[i % width]) r[i] -= applied[i];
    }
  }
  Iterate(lambda, s, r, tolerance, maxIterations);
  return s;
}

// Multiplies theta out afresh and gives each vector's residual length over that of its right-hand
// side, so the result is free of the drift of an iterated residual. A vector whose right-hand side
// is 0 reports 0 without being compared. It needs rhs_, so it has to be called before TakePath.
std::vector<double> BlockRidgeProblem::Residuals(double lambda,
                                                 std::span<const double> theta) const {
  const auto width = static_cast<std::size_t>(k_);
  std::unique_ptr<bool[]> active(new bool[width]);
  std::fill(active.get(), active.get() + width, true);
  std::vector<double> applied(rhs_.size());
  std::vector<double> unused(width);
  Apply(lambda, theta, std::span<const bool>(active.get(), width), applied, unused);
  std::vector<double> out(width, 0.0);
  for (std::size_t c = 0; c < width; ++c) {
    if (rhsNorm_[c] == 0) continue;
    double squares = 0;
    for (std::size_t j = 0; j < xMean_.size(); ++j) {
      const double d = applied[j * width + c] - rhs_[j * width + c];
      squares += d * d;
    }
    out[c] = std::sqrt(squares) / rhsNorm_[c];
  }
  return out;
}

BlockSolution BlockRidgeProblem::SolveExactly(double lambda, std::span<const double> start) const {
  BlockSolution s = Solve(lambda, start, kTolerance);
  // Replaces the ratios from the iteration with ones measured on the finished weights.
  s.residualRatio = Residuals(lambda, s.weights);
  return s;
}

// Starts a path at zero weights, where the residual equals the right-hand side whatever lambda is.
// It hands over rhs_ instead of copying it, so a problem gives one path, and Solve and Residuals
// must not be used afterwards; Advance manages with rhsNorm_, which stays.
BlockRidgeProblem::PathState BlockRidgeProblem::TakePath() {
  const auto width = static_cast<std::size_t>(k_);
  PathState state;
  state.solution.bias.assign(width, 0.0);
  state.solution.iterations.assign(width, 0);
  state.solution.residualRatio.assign(width, 0.0);
  // Has to come before the move below, which takes away the size.
  state.solution.weights.assign(rhs_.size(), 0.0);
  state.residual = std::move(rhs_);
  rhs_ = {};
  return state;
}

// Moves the state to another lambda without a matrix product. The residual contains -lambda * w,
// so it changes by (old - new) * w: going from 4 to 1 with a weight of 2 adds 6. The earlier
// weights then serve as the starting point.
void BlockRidgeProblem::Advance(PathState& state, double lambda, double tolerance) const {
  BlockSolution& s = state.solution;
  // An infinite lambda marks a path that has not begun. Its step would be infinite, and infinity
  // times the zero weights is NaN, so the residual is left as it is.
  if (!std::isinf(state.lambda)) {
    const double step = state.lambda - lambda;
    for (std::size_t i = 0; i < state.residual.size(); ++i)
      state.residual[i] += step * s.weights[i];
  }
  state.lambda = lambda;
  // Iterate counts on from these, so without the reset the steps spent on earlier lambdas would
  // use up this one's limit.
  std::fill(s.iterations.begin(), s.iterations.end(), 0);
  Iterate(lambda, s, state.residual, tolerance, kMaxIterations);
}

// The number of rows follows from the size of out, which holds one value per vector for each row.
// The bias is added just to rows in the set, matching those for which the product is asked.
void BlockRidgeProblem::Predict(const BlockSolution& s, std::span<double> out, RowSet rows) const {
  const auto width = static_cast<std::size_t>(k_);
  products_.ForwardBlock(s.weights, k_, out, rows);
  const auto n = static_cast<int64_t>(out.size() / width);
  for (int64_t r = 0; r < n; ++r) {
    if (!rows.Has(r)) continue;
    for (std::size_t c = 0; c < width; ++c)
      out[static_cast<std::size_t>(r) * width + c] += s.bias[c];
  }
}

}  // namespace ridge

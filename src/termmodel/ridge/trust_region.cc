#include "termmodel/ridge/trust_region.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "termmodel/ridge/products.h"

namespace ridge {
namespace {

// The constants of the region's updates (Lin, Weng and Keerthi's trust-region
// Newton method, as liblinear's primal solver has them): a step is taken
// when the actual fall is above kEta0 of the predicted one, and the region's
// radius moves by the factors kSigma1..3 by how well the fall was predicted.
constexpr double kEta0 = 1e-4, kEta1 = 0.25, kEta2 = 0.75;
constexpr double kSigma1 = 0.25, kSigma2 = 0.5, kSigma3 = 4;
// The inner solve stops at this share of the preconditioned gradient's norm.
constexpr double kInnerTolerance = 0.1;
// The inner steps of one outer step, at most.
constexpr int64_t kMaxInner = 1000;
// The preconditioner mixes the Hessian's diagonal into the identity by this
// share (a diagonal alone can be a poor guess far from the optimum).
constexpr double kPreconditionerShare = 0.01;

// Loops over a vector in kColumnChunks fixed ranges spread over the team;
// sums add the ranges' partial sums in range order.
class Chunks {
 public:
  Chunks(Workers& workers, std::size_t size) : workers_(workers), size_(size) {}

  template <typename Fn>
  void Each(const Fn& fn) const {
    const int team = workers_.count();
    workers_.Run([&](int w) {
      for (int c = w; c < kColumnChunks; c += team) {
        const auto chunk = static_cast<std::size_t>(c);
        fn(c, size_ * chunk / kColumnChunks, size_ * (chunk + 1) / kColumnChunks);
      }
    });
  }

  // Σ over the chunks of fn(begin, end), in chunk order.
  template <typename Fn>
  double Sum(const Fn& fn) const {
    std::array<double, kColumnChunks> parts{};
    Each([&](int c, std::size_t begin, std::size_t end) { parts[c] = fn(begin, end); });
    double total = 0;
    for (const double p : parts) total += p;
    return total;
  }

  // The same for three sums at once.
  template <typename Fn>
  std::array<double, 3> Sum3(const Fn& fn) const {
    std::array<std::array<double, 3>, kColumnChunks> parts{};
    Each([&](int c, std::size_t begin, std::size_t end) { parts[c] = fn(begin, end); });
    std::array<double, 3> total{};
    for (const auto& p : parts) {
      for (int i = 0; i < 3; ++i) total[i] += p[i];
    }
    return total;
  }

 private:
  Workers& workers_;
  std::size_t size_;
};

double Dot(const Chunks& chunks, const double* a, const double* b) {
  return chunks.Sum([&](std::size_t begin, std::size_t end) {
    double s = 0;
    for (std::size_t j = begin; j < end; ++j) s += a[j] * b[j];
    return s;
  });
}

// The preconditioner from the Hessian's diagonal, in place.
void Precondition(const Chunks& chunks, std::vector<double>& diagonal) {
  chunks.Each([&](int, std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      diagonal[j] = (1 - kPreconditionerShare) + kPreconditionerShare * diagonal[j];
    }
  });
}

// Conjugate gradients on H·s = −g, preconditioned by M, inside the region
// ‖s‖_M ≤ delta: s is the step and r = −g − H·s. Returns the steps taken.
int64_t RegionStep(SmoothObjective& objective, const Chunks& chunks, double delta,
                   std::span<const double> g, std::span<const double> m, std::vector<double>& s,
                   std::vector<double>& r) {
  const std::size_t n = g.size();
  std::vector<double> z(n);
  std::vector<double> d(n);
  std::vector<double> hd(n);
  double zr = chunks.Sum([&](std::size_t begin, std::size_t end) {
    double sum = 0;
    for (std::size_t j = begin; j < end; ++j) {
      s[j] = 0;
      r[j] = -g[j];
      z[j] = r[j] / m[j];
      d[j] = z[j];
      sum += z[j] * r[j];
    }
    return sum;
  });
  const double goal = kInnerTolerance * std::sqrt(zr);
  int64_t steps = 0;
  while (std::sqrt(zr) > goal && steps < kMaxInner) {
    ++steps;
    objective.HessianTimes(d, hd);
    const double dhd = Dot(chunks, d.data(), hd.data());
    if (!(dhd > 0)) break;
    const double alpha = zr / dhd;
    const double sms = chunks.Sum([&](std::size_t begin, std::size_t end) {
      double sum = 0;
      for (std::size_t j = begin; j < end; ++j) {
        const double next = s[j] + alpha * d[j];
        sum += next * m[j] * next;
      }
      return sum;
    });
    if (std::sqrt(sms) > delta) {
      // To the region's edge along d: ‖s + τd‖_M = delta, τ ≥ 0.
      const auto [sd, ss, dd] = chunks.Sum3([&](std::size_t begin, std::size_t end) {
        std::array<double, 3> sum{};
        for (std::size_t j = begin; j < end; ++j) {
          sum[0] += s[j] * m[j] * d[j];
          sum[1] += s[j] * m[j] * s[j];
          sum[2] += d[j] * m[j] * d[j];
        }
        return sum;
      });
      const double dsq = delta * delta;
      const double rad = std::sqrt(sd * sd + dd * (dsq - ss));
      const double tau = sd >= 0 ? (dsq - ss) / (sd + rad) : (rad - sd) / dd;
      chunks.Each([&](int, std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
          s[j] += tau * d[j];
          r[j] -= tau * hd[j];
        }
      });
      break;
    }
    const double zrNext = chunks.Sum([&](std::size_t begin, std::size_t end) {
      double sum = 0;
      for (std::size_t j = begin; j < end; ++j) {
        s[j] += alpha * d[j];
        r[j] -= alpha * hd[j];
        z[j] = r[j] / m[j];
        sum += z[j] * r[j];
      }
      return sum;
    });
    const double beta = zrNext / zr;
    zr = zrNext;
    chunks.Each([&](int, std::size_t begin, std::size_t end) {
      for (std::size_t j = begin; j < end; ++j) d[j] = z[j] + beta * d[j];
    });
  }
  return steps;
}

}  // namespace

NewtonResult MinimiseTrustRegion(SmoothObjective& objective, std::span<double> theta,
                                 double referenceNorm, double tolerance, int64_t maxIterations,
                                 Workers& workers) {
  const std::size_t n = objective.size();
  const Chunks chunks(workers, n);
  std::vector<double> g(n);
  std::vector<double> m(n);
  std::vector<double> s(n);
  std::vector<double> r(n);
  std::vector<double> candidate(n);
  NewtonResult result;
  double f = objective.Value(theta);
  objective.Accept(g, m);
  Precondition(chunks, m);
  double gNorm = std::sqrt(Dot(chunks, g.data(), g.data()));
  const double goal = tolerance * referenceNorm;
  double delta = std::sqrt(chunks.Sum([&](std::size_t begin, std::size_t end) {
    double sum = 0;
    for (std::size_t j = begin; j < end; ++j) sum += g[j] * g[j] / m[j];
    return sum;
  }));
  while (gNorm > goal && result.iterations < maxIterations) {
    ++result.iterations;
    result.innerIterations += RegionStep(objective, chunks, delta, g, m, s, r);
    const auto [gs, sr, sms] = chunks.Sum3([&](std::size_t begin, std::size_t end) {
      std::array<double, 3> sum{};
      for (std::size_t j = begin; j < end; ++j) {
        candidate[j] = theta[j] + s[j];
        sum[0] += g[j] * s[j];
        sum[1] += s[j] * r[j];
        sum[2] += s[j] * m[j] * s[j];
      }
      return sum;
    });
    const double predicted = -0.5 * (gs - sr);
    const double next = objective.Value(candidate);
    const double actual = f - next;
    const double sNorm = std::sqrt(sms);
    if (result.iterations == 1) delta = std::min(delta, sNorm);
    const double curvature = next - f - gs;
    const double alpha = curvature <= 0 ? kSigma3 : std::max(kSigma1, -0.5 * (gs / curvature));
    if (actual < kEta0 * predicted) {
      delta = std::min(std::max(alpha, kSigma1) * sNorm, kSigma2 * delta);
    } else if (actual < kEta1 * predicted) {
      delta = std::max(kSigma1 * delta, std::min(alpha * sNorm, kSigma2 * delta));
    } else if (actual < kEta2 * predicted) {
      delta = std::max(kSigma1 * delta, std::min(alpha * sNorm, kSigma3 * delta));
    } else {
      delta = std::max(delta, std::min(alpha * sNorm, kSigma3 * delta));
    }
    if (actual > kEta0 * predicted) {
      std::copy(candidate.begin(), candidate.end(), theta.begin());
      f = next;
      objective.Accept(g, m);
      Precondition(chunks, m);
      gNorm = std::sqrt(Dot(chunks, g.data(), g.data()));
    }
    // The objective can no longer tell the points apart: no step will help.
    if (std::abs(actual) <= 0 && predicted <= 0) break;
    if (std::abs(actual) <= 1e-12 * std::abs(f) && std::abs(predicted) <= 1e-12 * std::abs(f))
      break;
  }
  result.gradientNorm = gNorm;
  result.value = f;
  return result;
}

}  // namespace ridge

#include "termmodel/model/class_probability.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "termmodel/ridge/logistic.h"

namespace termmodel {
namespace {

// e^{(s − max)·β} never below e^{−700}, so that no probability is 0.
constexpr double kLowestExponent = -700;

// The slope and curvature of the smoothed log-loss at β = 1/T: Σ_r E_p[s] −
// E_t[s] and Σ_r Var_p[s], rows in order.
struct Slope {
  double first = 0;
  double second = 0;
};

Slope SlopeAt(double beta, std::span<const double> scores, std::span<const double> target,
              std::size_t k, std::vector<double>& e) {
  Slope out;
  const std::size_t n = scores.size() / k;
  for (std::size_t r = 0; r < n; ++r) {
    const double* s = scores.data() + r * k;
    const double* t = target.data() + r * k;
    const double top = *std::max_element(s, s + k);
    double sum = 0;
    for (std::size_t c = 0; c < k; ++c) {
      e[c] = std::exp(std::max(kLowestExponent, (s[c] - top) * beta));
      sum += e[c];
    }
    double mean = 0, squares = 0, wanted = 0;
    for (std::size_t c = 0; c < k; ++c) {
      const double p = e[c] / sum;
      mean += p * s[c];
      squares += p * s[c] * s[c];
      wanted += t[c] * s[c];
    }
    out.first += mean - wanted;
    out.second += std::max(0.0, squares - mean * mean);
  }
  return out;
}

}  // namespace

void ClassProbabilities(Loss loss, std::optional<double> temperature,
                        std::span<const double> scores, std::span<double> out) {
  const bool softmax = loss != Loss::kLogistic && temperature.has_value();
  const double top = scores.empty() ? 0 : *std::max_element(scores.begin(), scores.end());
  double sum = 0;
  for (std::size_t c = 0; c < scores.size(); ++c) {
    if (loss == Loss::kLogistic) {
      out[c] = ridge::Sigmoid(scores[c]);
    } else if (softmax) {
      out[c] = std::exp(std::max(kLowestExponent, (scores[c] - top) / *temperature));
    } else {
      out[c] = std::max(scores[c], kClassProbabilityFloor);
    }
    sum += out[c];
  }
  for (double& p : out) p /= sum;
}

std::optional<double> FitTemperature(std::span<const double> scores, std::span<const int> classOf,
                                     int k) {
  const auto width = static_cast<std::size_t>(k);
  const std::size_t n = classOf.size();
  if (n == 0 || k < 2 || scores.size() != n * width) return std::nullopt;
  std::vector<int64_t> count(width, 0);
  for (const int c : classOf) ++count[static_cast<std::size_t>(c)];
  std::vector<double> target(n * width);
  for (std::size_t r = 0; r < n; ++r) {
    const auto own = static_cast<std::size_t>(classOf[r]);
    const double mine = static_cast<double>(count[own] + 1) / static_cast<double>(count[own] + 2);
    for (std::size_t c = 0; c < width; ++c) {
      target[r * width + c] = c == own ? mine : (1 - mine) / static_cast<double>(k - 1);
    }
  }
  std::vector<double> e(width);
  // The slope at β = 0 is Σ_r mean_c(s) − E_t[s]: not below 0, and the
  // scores say nothing the uniform chances do not.
  if (!(SlopeAt(0, scores, target, width, e).first < 0)) return std::nullopt;
  // A bracket [low, high] with the slope below 0 at low and above it at high.
  double low = 0, high = 1;
  for (int i = 0; i < 200 && SlopeAt(high, scores, target, width, e).first <= 0; ++i) {
    low = high;
    high *= 2;
  }
  double beta = (low + high) / 2;
  for (int i = 0; i < 200; ++i) {
    const Slope slope = SlopeAt(beta, scores, target, width, e);
    if (slope.first == 0) break;
    (slope.first < 0 ? low : high) = beta;
    const double newton = slope.second > 0 ? beta - slope.first / slope.second : -1;
    // Newton's step where it stays inside the bracket, else its middle.
    const double next = newton > low && newton < high ? newton : (low + high) / 2;
    const bool settled = std::abs(next - beta) <= 1e-12 * beta;
    beta = next;
    if (settled) break;
  }
  if (!(beta > 0) || !std::isfinite(1 / beta)) return std::nullopt;
  return 1 / beta;
}

}  // namespace termmodel

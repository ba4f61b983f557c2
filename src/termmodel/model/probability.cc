/*
 * Turns a decision score into a probability with a two-parameter sigmoid, and fits the two
 * parameters to scores with 0/1 labels. The fit makes smoothed targets from the class counts, then
 * repeats Newton steps on slope and intercept, halving a step until the summed cross-entropy falls
 * enough.
 */
#include "termmodel/model/probability.h"

#include <cmath>
#include <vector>

#include "termmodel/ridge/logistic.h"

namespace termmodel {

double Sigmoid::operator()(double score) const { return ridge::Sigmoid(slope * score + intercept); }

namespace {

// −[t·log σ(z) + (1 − t)·log(1 − σ(z))], without overflow.
double CrossEntropy(double t, double z) {
  return z >= 0 ? (1 - t) * z + std::log1p(std::exp(-z)) : -t * z + std::log1p(std::exp(z));
}

}  // namespace

std::optional<Sigmoid> FitPlatt(std::span<const double> scores, std::span<const double> labels) {
  if (scores.empty() || scores.size() != labels.size()) return std::nullopt;
  double ones = 0;
  double zeros = 0;
  for (const double y : labels) {
    if (y == 1) {
      ++ones;
    } else if (y == 0) {
      ++zeros;
    } else {
      return std::nullopt;
    }
  }
  // With 3 ones and 5 zeros the targets are 4/5 and 1/7. They stay strictly between 0 and 1, so
  // that scores which separate the labels perfectly still have a finite best slope.
  const double high = (ones + 1) / (ones + 2);
  const double low = 1 / (zeros + 2);
  std::vector<double> target(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) target[i] = labels[i] == 1 ? high : low;
  const auto value = [&](double a, double b) {
    double f = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) f += CrossEntropy(target[i], a * scores[i] + b);
    return f;
  };
  double a = 0;
  // The start ignores the scores: slope 0 and the smoothed log-odds of the counts, log(4/6) for 3
  // ones and 5 zeros.
  double b = std::log((ones + 1) / (zeros + 1));
  double f = value(a, b);
  for (int step = 0; step < 100; ++step) {
    // The gradient and Hessian of f in (a, b); the Hessian's diagonal is
    // raised a little so that it stays invertible.
    double haa = 1e-12, hbb = 1e-12, hab = 0, ga = 0, gb = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
      const double p = ridge::Sigmoid(a * scores[i] + b);
      const double d2 = p * (1 - p);
      const double d1 = p - target[i];
      haa += scores[i] * scores[i] * d2;
      hbb += d2;
      hab += scores[i] * d2;
      ga += scores[i] * d1;
      gb += d1;
    }
    if (std::abs(ga) < 1e-5 && std::abs(gb) < 1e-5) break;
    const double det = haa * hbb - hab * hab;
    const double da = -(hbb * ga - hab * gb) / det;
    const double db = -(-hab * ga + haa * gb) / det;
    const double slope = ga * da + gb * db;
    double t = 1;
    // A step counts only if f falls by 1e-4 of what the gradient promises. If t shrinks below
    // 1e-10 first, a and b stay as they were and the outer loop ends.
    for (; t >= 1e-10; t /= 2) {
      const double next = value(a + t * da, b + t * db);
      if (next < f + 1e-4 * t * slope) {
        a += t * da;
        b += t * db;
        f = next;
        break;
      }
    }
    if (t < 1e-10) break;
  }
  return Sigmoid{a, b};
}

}  // namespace termmodel

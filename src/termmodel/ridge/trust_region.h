// ridge/trust_region: minimising a smooth convex objective by a trust-region
// Newton method whose steps are found by conjugate gradients (each inner step
// one Hessian-vector product), with a diagonal preconditioner.
//
// Every accepted step lowers the objective (a step that does not is refused
// and the region shrinks), so the method cannot diverge; it stops when the
// gradient's norm is at most `tolerance` times a reference norm the caller
// gives (the gradient at a natural starting point), after maxIterations
// outer steps, or when the region has shrunk so far that the objective can no
// longer tell two points apart.
//
// The objective is an interface so that the method serves any such loss on
// a flat parameter vector: the binary logistic loss (ridge/logistic), and as
// well one weight vector per class. Sums over the parameters are taken over
// kColumnChunks fixed ranges added in range order, so the method's results
// are the same to the bit for any number of workers when the objective's are.
#ifndef TRC_RIDGE_TRUST_REGION_H_
#define TRC_RIDGE_TRUST_REGION_H_

#include <cstdint>
#include <span>

#include "termmodel/ridge/workers.h"

namespace ridge {

class SmoothObjective {
 public:
  virtual ~SmoothObjective() = default;
  // The number of parameters.
  virtual std::size_t size() const = 0;
  // f(θ). The point is kept as the candidate of the next Accept.
  virtual double Value(std::span<const double> theta) = 0;
  // Makes the candidate (the point of the last Value) the current point,
  // and writes the gradient there into `gradient` and the Hessian's
  // diagonal into `diagonal`.
  virtual void Accept(std::span<double> gradient, std::span<double> diagonal) = 0;
  // out = H·v, H the Hessian at the current point.
  virtual void HessianTimes(std::span<const double> v, std::span<double> out) = 0;
};

struct NewtonResult {
  int64_t iterations = 0;       // outer (Newton) steps taken, accepted or not
  int64_t innerIterations = 0;  // conjugate-gradient steps, one Hessian product each
  double gradientNorm = 0;      // at the final point
  double value = 0;             // f at the final point
};

// Minimises `objective` from `theta` (changed in place to the final point).
NewtonResult MinimiseTrustRegion(SmoothObjective& objective, std::span<double> theta,
                                 double referenceNorm, double tolerance, int64_t maxIterations,
                                 Workers& workers);

}  // namespace ridge

#endif  // TRC_RIDGE_TRUST_REGION_H_

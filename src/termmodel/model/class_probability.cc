#include "termmodel/model/class_probability.h"

#include <algorithm>

#include "termmodel/ridge/logistic.h"

namespace termmodel {

void ClassProbabilities(Loss loss, std::span<const double> scores, std::span<double> out) {
  double sum = 0;
  for (std::size_t c = 0; c < scores.size(); ++c) {
    out[c] = loss == Loss::kLogistic ? ridge::Sigmoid(scores[c])
                                     : std::max(scores[c], kClassProbabilityFloor);
    sum += out[c];
  }
  for (double& p : out) p /= sum;
}

}  // namespace termmodel

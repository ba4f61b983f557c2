// classifier/result_classifier: the result classifier, a linear least-squares
// model h(θ, x) = θ(0) + x(0)·θ(1) + … + x(F−1)·θ(F), fitted by batch gradient
// ascent with L2 regularisation of every parameter but the bias.
//
// Training writes a report (header, then the fitted model or the error) to a
// ReportSink as each message is formed. The arithmetic is fixed to the last
// bit: sums run left to right, every product is rounded before it is added
// (no fused multiply-add), so a given input always yields the same θ.
#ifndef TRC_CLASSIFIER_RESULT_CLASSIFIER_H_
#define TRC_CLASSIFIER_RESULT_CLASSIFIER_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace classifier {

// Receives the training report, one complete message per call.
using ReportSink = std::function<void(std::string_view)>;

// Kept name: the trainer's run trains this class by name, and its θ is what
// the trainer saves as data/clf.weights, which deployed scorers read.
class ResultClassifier {
 public:
  // A classifier over `examples` (one feature row each) and their `labels`
  // (label i belongs to example i). θ has one entry more than the first
  // example has features, all 0; it is empty when there are no examples.
  // `report` may be empty, in which case the report is dropped.
  static ResultClassifier Create(std::string method, double alpha, double lambda,
                                 int64_t maxIterations, std::vector<std::vector<double>> examples,
                                 std::vector<double> labels, ReportSink report);

  // Runs `maxIterations` passes of batch gradient ascent from the current θ:
  //   g(j) = Σ_i x(i,j)·(y(i) − h(θ, example i)), x(i,0) = 1,
  //   g(j) −= λ·θ(j) for j ≥ 1,  θ(j) += α·g(j) for all j at once.
  // Writes the report header first and "Training Completed." with the text
  // form at the end. Fails, after writing the error to the report, when
  //   - there is no example or the first example has no feature;
  //   - there is no label;
  //   - there are fewer labels than examples, or an example's length differs
  //     from the first example's (nothing is trained then; more labels than
  //     examples are allowed and the extra ones are ignored);
  //   - a new θ value is NaN or infinite: θ then holds the values taken over
  //     (in order j = 0 … F) before the first such value.
  // The error text is the message the report shows, without its framing.
  std::expected<void, std::string> Train();

  // h(θ, x). Requires x to have one entry less than θ; returns NaN otherwise.
  double Predict(std::span<const double> x) const;

  // "h(θ,x) = <θ(0) %.3f> + <θ(1) %.5f>(x[1]) + … + <θ(F) %.5f>(x[F])".
  // With no feature the text ends in " + "; with θ empty it is "h(θ,x) = ".
  std::string TextForm() const;

  const std::vector<double>& Parameters() const { return theta_; }

 private:
  ResultClassifier() = default;

  void Report(std::string_view text) const;
  // The shape checks of Train; on failure the error has been reported.
  std::expected<void, std::string> CheckTrainingData() const;

  double alpha_ = 0;
  double lambda_ = 0;
  int64_t maxIterations_ = 0;
  std::string method_;
  std::vector<std::vector<double>> examples_;
  std::vector<double> labels_;
  std::vector<double> theta_;
  ReportSink report_;
};

}  // namespace classifier

#endif  // TRC_CLASSIFIER_RESULT_CLASSIFIER_H_

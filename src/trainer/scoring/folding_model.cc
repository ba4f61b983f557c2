/*
 * Turns a text into k features and a score, using the vocabulary, IDF weights, basis and θ of a
 * training run. FromTraining works the basis out from the run's matrices, while FromParts takes it
 * ready made; both compare sizes first, since Fold and Score index without checks. Fold leaves its
 * counts at zero for the next call and returns a view of the model's own buffer. The next Fold
 * overwrites that view, so score or copy it first.
 */
#include "trainer/scoring/folding_model.h"

#include <algorithm>
#include <utility>

#include "trainer/pdfcmp/lsi_pipeline.h"

namespace scoring {

// k_ and the scratch sizes come from the members idf_ and sigma_, as the parameters are already
// moved from. This relies on the header declaring those two before k_, counts_ and features_.
FoldingModel::FoldingModel(lsi::TermCounter vocabulary, std::vector<double> idf,
                           std::vector<double> basis, std::vector<double> sigma,
                           std::vector<double> theta)
    : vocabulary_(std::move(vocabulary)),
      tokeniser_(pdfcmp::MakeWordTokeniser()),
      idf_(std::move(idf)),
      basis_(std::move(basis)),
      sigma_(std::move(sigma)),
      k_(static_cast<int64_t>(sigma_.size())),
      theta_(std::move(theta)),
      counts_(idf_.size(), 0.0),
      features_(sigma_.size(), 0.0) {}

std::expected<FoldingModel, std::string> FoldingModel::FromParts(lsi::TermCounter vocabulary,
                                                                 std::vector<double> idf,
                                                                 std::vector<double> basis,
                                                                 std::vector<double> sigma,
                                                                 std::vector<double> theta) {
  const std::size_t m = idf.size();
  const std::size_t k = sigma.size();
  if (static_cast<std::size_t>(vocabulary.VocabularySize()) != m) {
    return std::unexpected("the vocabulary holds " + std::to_string(vocabulary.VocabularySize()) +
                           " terms, but " + std::to_string(m) + " IDF weights are given");
  }
  // Fold reads term t's row at t * k, so 3 terms and 2 components need 6 basis values, and 3
  // numbers in θ.
  if (basis.size() != m * k) {
    return std::unexpected("the basis holds " + std::to_string(basis.size()) + " values, not " +
                           std::to_string(m) + " x " + std::to_string(k));
  }
  if (theta.size() != k + 1) {
    return std::unexpected("the parameter vector holds " + std::to_string(theta.size()) +
                           " numbers, not " + std::to_string(k + 1));
  }
  return FoldingModel(std::move(vocabulary), std::move(idf), std::move(basis), std::move(sigma),
                      std::move(theta));
}

std::expected<FoldingModel, std::string> FoldingModel::FromTraining(
    const training::Features& features, std::vector<double> theta) {
  const lsi::LsiMatrix& lsi = features.lsi;
  const matrix::SparseMatrix& x = features.weighted;
  const int64_t k = lsi.rows();
  const int64_t m = x.rows();
  if (x.cols() != lsi.cols() || m != features.weighting->IdfWeights().size()) {
    return std::unexpected(std::string("the weighted term-document matrix was not kept"));
  }
  if (static_cast<int64_t>(theta.size()) != k + 1) {
    return std::unexpected("the parameter vector holds " + std::to_string(theta.size()) +
                           " numbers, but the model has " + std::to_string(k) +
                           " components and needs " + std::to_string(k + 1));
  }
  // basis(t, i) = Σ_d X(t, d) · LSI(i, d), then divided by σ(i)².
  std::vector<double> basis(static_cast<std::size_t>(m * k), 0.0);
  const auto& colStart = x.colStart();
  const auto& rowIndex = x.rowIndex();
  const auto& values = x.values();
  for (int64_t d = 0; d < x.cols(); ++d) {
    // Column d of LSI holds document d's k features; each stored entry (t, d) of X adds its value
    // times that column to row t of the basis.
    const double* f = lsi.data() + d * k;
    for (int64_t e = colStart[static_cast<std::size_t>(d)];
         e < colStart[static_cast<std::size_t>(d) + 1]; ++e) {
      double* row = basis.data() + rowIndex[static_cast<std::size_t>(e)] * k;
      const double v = values[static_cast<std::size_t>(e)];
      for (int64_t i = 0; i < k; ++i) row[i] += v * f[i];
    }
  }
  const std::vector<double>& sigma = features.pipeline.reducer().SingularValues();
  for (int64_t i = 0; i < k; ++i) {
    const double s = sigma[static_cast<std::size_t>(i)];
    for (int64_t t = 0; t < m; ++t) {
      double& u = basis[static_cast<std::size_t>(t * k + i)];
      // A singular value of 0 would give NaN or infinity here, so its column becomes zeros. With s
      // = 2, a sum of 8 becomes 8 / 4 = 2.
      u = s == 0 ? 0.0 : u / (s * s);
    }
  }
  return FoldingModel(features.pipeline.counter(), features.weighting->IdfWeights().values(),
                      std::move(basis), std::vector<double>(sigma.begin(), sigma.begin() + k),
                      std::move(theta));
}

std::span<const double> FoldingModel::Fold(std::string_view text) {
  seen_.clear();
  tokeniser_.EachWord(text, [&](std::string_view word) {
    const int64_t t = vocabulary_.IndexOf(word);
    if (t < 0) return;
    double& count = counts_[static_cast<std::size_t>(t)];
    // A zero count marks a term's first occurrence, so a repeated word enters seen_ once and is
    // weighted once, with its full count.
    if (count == 0) seen_.push_back(t);
    count += 1;
  });
  std::fill(features_.begin(), features_.end(), 0.0);
  for (const int64_t t : seen_) {
    double& count = counts_[static_cast<std::size_t>(t)];
    const double weighted = idf_[static_cast<std::size_t>(t)] * count;
    // Resetting just the terms seen keeps the cost in step with the text, not the vocabulary.
    count = 0;
    const double* row = basis_.data() + t * k_;
    for (int64_t i = 0; i < k_; ++i) features_[static_cast<std::size_t>(i)] += weighted * row[i];
  }
  return features_;
}

double FoldingModel::Score(std::span<const double> features) const {
  double h = theta_[0];
  // More than k features would read past the end of θ; with none, the score is θ(0).
  for (std::size_t j = 0; j < features.size(); ++j) h += features[j] * theta_[j + 1];
  return h;
}

}  // namespace scoring

// scoring/folding_model: applies a trained model to new documents. The LSI
// basis of a training run (its vocabulary, IDF weights and the left singular
// vectors U_k of the kept components) folds a document in: its counts over
// the training vocabulary (words the training texts never had are ignored),
// times the IDF weights, projected on U_k, give its k features
// f = U_kᵀ x; the score is θ(0) + f(0)·θ(1) + … + f(k−1)·θ(k), summed in the
// classifier's order. U_k is not kept by the trainer's factorisation; it
// follows from what is: U_k = X V_k Σ_k⁻¹ = X · LSIᵀ · Σ_k⁻² (X the weighted
// term-document matrix, LSI = Σ_k V_kᵀ), with a column of zeros for a
// component whose singular value is 0. Folding a training document in thus
// gives its training features back, up to rounding.
#ifndef TRC_SCORING_FOLDING_MODEL_H_
#define TRC_SCORING_FOLDING_MODEL_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/words/word_tokeniser.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/training/stages.h"

namespace scoring {

class FoldingModel {
 public:
  // The basis of `features` (computed with keepWeighted) and the parameter
  // vector θ. Fails when θ does not hold k + 1 numbers or the weighted matrix
  // is missing.
  static std::expected<FoldingModel, std::string> FromTraining(const training::Features& features,
                                                               std::vector<double> theta);

  // A model from its parts, as a model file holds them: the vocabulary (term
  // t at index t), the IDF weight of every term, U_k by rows (term t's k
  // values at t·k), the k singular values (kept for reference) and θ. Fails
  // when the sizes do not agree.
  static std::expected<FoldingModel, std::string> FromParts(lsi::TermCounter vocabulary,
                                                            std::vector<double> idf,
                                                            std::vector<double> basis,
                                                            std::vector<double> sigma,
                                                            std::vector<double> theta);

  int64_t vocabularySize() const { return static_cast<int64_t>(idf_.size()); }
  int64_t components() const { return k_; }
  const lsi::TermCounter& vocabulary() const { return vocabulary_; }
  const std::vector<double>& idf() const { return idf_; }
  const std::vector<double>& basis() const { return basis_; }
  const std::vector<double>& singularValues() const { return sigma_; }
  const std::vector<double>& parameters() const { return theta_; }

  // The k features of `text`. Not safe to call from two threads at once: it
  // reuses scratch space of the model.
  std::span<const double> Fold(std::string_view text);

  // θ(0) + f(0)·θ(1) + … for features f of length k.
  double Score(std::span<const double> features) const;

 private:
  FoldingModel(lsi::TermCounter vocabulary, std::vector<double> idf, std::vector<double> basis,
               std::vector<double> sigma, std::vector<double> theta);

  lsi::TermCounter vocabulary_;
  lsi::WordTokeniser tokeniser_;
  std::vector<double> idf_;
  // U_k by rows: the k values of term t at basis_[t * k, t * k + k).
  std::vector<double> basis_;
  std::vector<double> sigma_;
  int64_t k_;
  std::vector<double> theta_;
  // Scratch space of Fold: counts by term, the terms seen, the features.
  std::vector<double> counts_;
  std::vector<int64_t> seen_;
  std::vector<double> features_;
};

}  // namespace scoring

#endif  // TRC_SCORING_FOLDING_MODEL_H_

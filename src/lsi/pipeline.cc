/*
 * Chains word counting, weighting and the SVD reduction, and turns a reducer failure into a typed
 * error.
 */
#include "lsi/pipeline.h"

namespace lsi {

std::expected<LsiMatrix, PipelineError> LsiPipeline::FitTransform(
    std::span<const std::string> texts, matrix::SparseMatrix* weighted) {
  matrix::SparseMatrix counts = counter_.FitTransform(texts);
  matrix::SparseMatrix x = weighting_->FitTransform(std::move(counts));
  // Read before x may be moved out below; it tells an empty matrix from a failed factorisation.
  const bool empty = x.rows() == 0 || x.cols() == 0;
  auto lsi = reducer_.FitTransform(x);
  if (weighted != nullptr) *weighted = std::move(x);
  if (lsi) return std::move(*lsi);
  return std::unexpected(PipelineError{
      empty ? PipelineError::Kind::kNothingToFactorise : PipelineError::Kind::kFactorisationFailed,
      std::move(lsi.error())});
}

}  // namespace lsi

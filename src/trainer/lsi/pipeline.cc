/*
 * Chains counting, weighting and reduction over one set of texts and turns a failure into a
 * PipelineError.
 */
#include "trainer/lsi/pipeline.h"

#include "linalg/svd/svd.h"

namespace lsi {

std::expected<LsiMatrix, PipelineError> LsiPipeline::FitTransform(
    std::span<const std::string> texts, matrix::SparseMatrix* weighted) {
  matrix::SparseMatrix counts = counter_.FitTransform(texts);
  matrix::SparseMatrix x = weighting_->FitTransform(std::move(counts));
  // The reducer gives the same text for both of its failures, so this flag tells them apart.
  const bool empty = x.rows() == 0 || x.cols() == 0;
  // OpenBLAS's work buffer is taken here, where a shortage is still an error.
  if (auto buffer = empty ? std::expected<void, std::string>() : svd::ReserveFactorisationBuffer();
      !buffer) {
    // Counter and weighting are already refitted here, while the reducer still holds its earlier
    // results.
    if (weighted != nullptr) *weighted = std::move(x);
    return std::unexpected(PipelineError{PipelineError::Kind::kOutOfMemory, buffer.error()});
  }
  auto lsi = reducer_.FitTransform(x);
  if (weighted != nullptr) *weighted = std::move(x);
  if (lsi) return std::move(*lsi);
  return std::unexpected(PipelineError{
      empty ? PipelineError::Kind::kNothingToFactorise : PipelineError::Kind::kFactorisationFailed,
      std::move(lsi.error())});
}

}  // namespace lsi

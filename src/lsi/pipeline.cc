#include "lsi/pipeline.h"

namespace lsi {

std::expected<LsiMatrix, std::string> LsiPipeline::FitTransform(std::span<const std::string> texts) {
  matrix::SparseMatrix counts = counter_.FitTransform(texts);
  matrix::SparseMatrix weighted = weighting_->FitTransform(std::move(counts));
  return reducer_.FitTransform(weighted);
}

}  // namespace lsi

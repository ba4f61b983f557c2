/*
 * Joins word counting, the caller's shared TF-IDF weighting and an SVD reduction into one
 * pipeline, with counting set to the common word recipe.
 */
#include "trainer/pdfcmp/lsi_pipeline.h"

#include <utility>

namespace pdfcmp {

lsi::TermCounter MakeTermCounter() { return lsi::TermCounter(MakeWordTokeniser()); }

lsi::LsiPipeline MakeLsiPipeline(std::shared_ptr<lsi::TfidfWeighting> transformer, int components) {
  return lsi::LsiPipeline(MakeTermCounter(), std::move(transformer), lsi::SvdReducer(components));
}

}  // namespace pdfcmp

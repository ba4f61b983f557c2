/*
 * Chains word counting with StopWordList, the caller's weighting and a reduction to kLsiComponents
 * components into one pipeline.
 */
#include "pdfcmp/lsi_pipeline.h"

#include <utility>

namespace pdfcmp {

lsi::LsiPipeline MakeLsiPipeline(std::shared_ptr<lsi::TfidfWeighting> transformer) {
  lsi::TermCounter counter(lsi::WordTokeniser::Build(StopWordList));
  return lsi::LsiPipeline(std::move(counter), std::move(transformer),
                          lsi::SvdReducer(kLsiComponents));
}

}  // namespace pdfcmp

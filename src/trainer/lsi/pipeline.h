// lsi/pipeline: the LSI feature pipeline, TermCounter -> TfidfWeighting ->
// SvdReducer, fitted to texts in one go.
//
// Kept names: the namespace `lsi` and LsiPipeline, as are the names of its
// three steps (TermCounter, TfidfWeighting, SvdReducer). The trainer's
// feature stage is described and checked step by step under these names.
#ifndef TRC_LSI_PIPELINE_H_
#define TRC_LSI_PIPELINE_H_

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "trainer/lsi/svd_reducer.h"
#include "trainer/lsi/term_counter.h"
#include "trainer/lsi/tfidf_weighting.h"

namespace lsi {

// Why fitting failed. kNothingToFactorise: no text, or no text with a counted
// word (the weighted matrix has no row or no column); kFactorisationFailed:
// the factorisation did not converge. Both carry the reducer's text, "Failed
// SVD Factorisation of working matrix". kOutOfMemory: OpenBLAS's work buffer
// could not be had (svd::ReserveFactorisationBuffer), text "out of memory".
struct PipelineError {
  enum class Kind { kNothingToFactorise, kFactorisationFailed, kOutOfMemory };
  Kind kind;
  std::string text;
};

class LsiPipeline {
 public:
  // The weighting step is shared: whoever built the pipeline may keep a handle
  // on it to read the IDF weights after fitting.
  LsiPipeline(TermCounter counter, std::shared_ptr<TfidfWeighting> weighting, SvdReducer reducer)
      : counter_(std::move(counter)),
        weighting_(std::move(weighting)),
        reducer_(std::move(reducer)) {}

  // Fits every step in order to the output of the one before and returns the
  // LSI features of `texts`; the first error stops the chain. When `weighted`
  // is not null it receives the TF-IDF weighted term-document matrix the
  // reducer factorised (also on failure), for folding documents in later.
  std::expected<LsiMatrix, PipelineError> FitTransform(std::span<const std::string> texts,
                                                       matrix::SparseMatrix* weighted = nullptr);

  const TermCounter& counter() const { return counter_; }
  const SvdReducer& reducer() const { return reducer_; }

 private:
  TermCounter counter_;
  std::shared_ptr<TfidfWeighting> weighting_;
  SvdReducer reducer_;
};

}  // namespace lsi

#endif  // TRC_LSI_PIPELINE_H_

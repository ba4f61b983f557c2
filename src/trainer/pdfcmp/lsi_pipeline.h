// lsi_pipeline: the builder of the LSI feature pipeline that the training run
// uses, and the stop list under the name the trainer knows it by.
//
// Kept names: this file's name `lsi_pipeline`, StopWordList and
// MakeLsiPipeline (and the namespace `pdfcmp`). The trainer's feature stage
// and the model files it leads to are known by these names. The list itself
// is defined once, in base/words/stop_words.h, for every product.
#ifndef TRC_PDFCMP_LSI_PIPELINE_H_
#define TRC_PDFCMP_LSI_PIPELINE_H_

#include <memory>

#include "base/words/stop_words.h"
#include "trainer/lsi/pipeline.h"
#include "trainer/lsi/tfidf_weighting.h"

namespace pdfcmp {

// The stop list and the word recipe, under the names the trainer knows them
// by (defined once, in base/words).
using words::MakeWordTokeniser;
using words::StopWordList;

// The number of LSI components the pipeline keeps.
inline constexpr int kLsiComponents = 5;

// A TermCounter over MakeWordTokeniser(), with no vocabulary yet.
lsi::TermCounter MakeTermCounter();

// Builds MakeTermCounter() -> `transformer` -> SvdReducer(components). The
// caller keeps `transformer` to read the IDF weights it learns when the
// pipeline is fitted.
lsi::LsiPipeline MakeLsiPipeline(std::shared_ptr<lsi::TfidfWeighting> transformer,
                                 int components = kLsiComponents);

}  // namespace pdfcmp

#endif  // TRC_PDFCMP_LSI_PIPELINE_H_

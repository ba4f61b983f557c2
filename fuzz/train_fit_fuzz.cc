// train_fit_fuzz: `result_classifier train`'s path on arbitrary bytes as the
// training file: training::ParseTrainingDocuments, the exact fit on term
// features (termmodel::FitTermModel), the model file
// (termmodel::EncodeTermsModelFile), and the file read back both by the terms
// decoder and by models::LoadModelFile, as `score --model` reads it.
//
// Every stage either succeeds or returns an error with a message; a fit that
// succeeds must give every training text a finite prediction that its model
// scores to the bit, and the model read back from its file must score every
// training text to the bit as that prediction too (the model scores through
// one weight per term in the order of the text's row, so no rounding may
// differ). A model `train` writes must load where `score` loads it: a fit
// that succeeded settled.
//
// An input that starts with a NUL byte is not used as it is: its second byte
// picks the fit's options (below) and each of its further lines becomes a
// well-formed record (fuzz_input::RecordsFromLines), so that arbitrary texts
// and labels reach the fit. Any other input is the training file, fitted
// with the command's defaults (every term, word pairs, unit-length rows,
// λ by 3-fold cross-validation). Inputs above kMaxBytes are skipped, which
// keeps one fit well under a second under the sanitizers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "both/models/model.h"
#include "fuzz_check.h"
#include "termmodel/model/model_file.h"
#include "termmodel/model/term_model.h"
#include "trainer/scoring/model_file.h"
#include "trainer/training/stages.h"
#include "training_records.h"

namespace {

constexpr std::size_t kMaxBytes = 4096;
const std::string kTrainingFile = "fuzz.csv";

bool SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The options `pick` chooses: bit 0 keeps the rows as they are (no
// normalise), bits 1-2 the n-grams (auto, 1, 2, auto), bits 3-4 the
// components (none, none, 1, 3), bits 5-6 λ (by cross-validation, 1e-3, 1,
// 1e3) and bit 7 two folds instead of three.
termmodel::FitOptions Picked(uint8_t pick) {
  termmodel::FitOptions options;
  options.normalise = (pick & 1) == 0;
  constexpr int kNgrams[] = {0, 1, 2, 0};
  options.ngrams = kNgrams[(pick >> 1) & 3];
  constexpr int64_t kComponents[] = {0, 0, 1, 3};
  options.components = kComponents[(pick >> 3) & 3];
  constexpr double kLambdas[] = {0, 1e-3, 1, 1e3};
  if (const double lambda = kLambdas[(pick >> 5) & 3]; lambda > 0) options.lambda = lambda;
  if ((pick & 128) != 0) options.folds = 2;
  return options;
}

// `options` on one thread: a fit's bits do not depend on the number of
// workers, and on inputs this small a second one only adds the hand-overs
// between threads, which cost more than the work on a loaded machine.
termmodel::FitOptions OnOneThread(termmodel::FitOptions options) {
  options.workers = 1;
  return options;
}

void Fit(std::string input, const termmodel::FitOptions& options) {
  const std::string sha256 = scoring::Sha256Hex(input);
  auto docs = training::ParseTrainingDocuments(kTrainingFile, std::move(input),
                                               csv::FieldCountError::kWithCounts);
  if (!docs) {
    FUZZ_CHECK(!docs.error().text.empty());
    return;
  }
  if (docs->labels.error) {
    FUZZ_CHECK(!docs->labels.error->empty());
    return;
  }
  const std::vector<std::string>& texts = docs->texts;
  const std::vector<double>& labels = docs->labels.values;
  FUZZ_CHECK(labels.size() == texts.size(), "%zu labels for %zu texts", labels.size(),
             texts.size());

  auto fitted = termmodel::FitTermModel(texts, labels, options);
  if (!fitted) {
    FUZZ_CHECK(!fitted.error().message.empty());
    return;
  }
  FUZZ_CHECK(fitted->predictions.size() == texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const double predicted = fitted->predictions[i];
    FUZZ_CHECK(std::isfinite(predicted), "text %zu is predicted %g", i, predicted);
    const double scored = fitted->model.Score(texts[i]);
    FUZZ_CHECK(SameBits(scored, predicted), "text %zu: predicted %.17g, scored %.17g", i, predicted,
               scored);
  }

  const scoring::Provenance provenance{static_cast<int64_t>(labels.size()),
                                       modelfile::SummariseLabels(labels), kTrainingFile, sha256};
  const std::string file = termmodel::EncodeTermsModelFile(fitted->model, provenance);
  auto decoded = termmodel::DecodeTermsModelFile(file);
  FUZZ_CHECK(decoded.has_value(), "%s", decoded ? "" : decoded.error().c_str());
  FUZZ_CHECK(decoded->model.vocabulary().size() == fitted->model.vocabulary().size());
  auto loaded = models::LoadModelFile(file, "fuzz.trcmodel");
  FUZZ_CHECK(loaded.has_value(), "%s", loaded ? "" : loaded.error().message.c_str());
  FUZZ_CHECK(loaded->get()->kind() == "terms");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const double predicted = fitted->predictions[i];
    const double fromDecoder = decoded->model.Score(texts[i]);
    const double fromLoader = loaded->get()->Score(texts[i]);
    FUZZ_CHECK(SameBits(fromDecoder, predicted) && SameBits(fromLoader, predicted),
               "text %zu: predicted %.17g, read back %.17g (decoder) and %.17g (loader)", i,
               predicted, fromDecoder, fromLoader);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > kMaxBytes) return -1;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && bytes[0] == '\0') {
    const uint8_t pick = bytes.size() > 1 ? static_cast<uint8_t>(bytes[1]) : 0;
    Fit(fuzz_input::RecordsFromLines(bytes.substr(std::min<std::size_t>(2, bytes.size()))),
        OnOneThread(Picked(pick)));
  } else {
    Fit(std::string(bytes), OnOneThread(termmodel::FitOptions{}));
  }
  return 0;
}

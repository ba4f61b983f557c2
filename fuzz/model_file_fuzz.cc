// model_file_fuzz: the model file readers on arbitrary bytes: both kinds'
// decoders (scoring::DecodeLsiModelFile for the LSI kind, whose header has no
// "kind"; termmodel::DecodeTermsModelFile for kind "terms") and
// models::LoadModelFile, which `score --model` and `evaluate --model` read
// through and which hands the bytes to the decoder the header's kind names.
// The input is read twice: as it is (nearly always refused by the checksum)
// and with a valid checksum appended, so that the fuzzer reaches the header
// and the arrays behind it. Whatever they read must never crash or read out
// of bounds, and every refusal says why. A file a decoder accepts must encode
// back to a file that decodes to the same model, which scores like the first
// to the bit; a model the loader accepts scores every text a finite number,
// the same as its kind's decoder's model does (for a model of classes, the
// predicted class's value, as termmodel::DecodeClassModelFile's model
// predicts it).
//
// The texts scored are a fixed few and the input itself, whose vocabulary
// lines hold every term of a file that decodes.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "both/models/model.h"
#include "evaluation/class_metrics.h"
#include "fuzz_check.h"
#include "termmodel/model/class_model_file.h"
#include "termmodel/model/model_file.h"
#include "trainer/scoring/model_file.h"

namespace {

bool SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

std::string WithChecksum(std::string_view body) {
  std::string bytes(body);
  const std::string hex = scoring::Sha256Hex(body);
  for (std::size_t i = 0; i < 32; ++i) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::string_view> Texts(std::string_view bytes) {
  return {"", "the cat and the dog", "zz qq émeu", bytes};
}

// The score of `text` by a model of either kind.
double Score(scoring::FoldingModel& model, std::string_view text) {
  return model.Score(model.Fold(text));
}
double Score(termmodel::TermModel& model, std::string_view text) { return model.Score(text); }
const std::vector<double>& Parameters(const scoring::FoldingModel& model) {
  return model.parameters();
}
const std::vector<double>& Parameters(const termmodel::TermModel& model) { return model.theta(); }
// A model of classes' score: the value of the class it predicts, as the
// loader's model gives it.
double Score(termmodel::ClassModel& model, std::string_view text) {
  std::vector<double> scores(model.classes().size());
  model.Score(text, scores);
  return model.classes()[evaluation::PredictedClasses(scores, model.classCount())[0]];
}
const std::vector<double>& Parameters(const termmodel::ClassModel& model) { return model.theta(); }

// Decodes `bytes` with one kind's decoder; a model it accepts must come back
// the same from its own model file. Returns the decoded model, if any.
template <typename Decoded, typename Decode, typename Encode>
std::optional<Decoded> RoundTrip(std::string_view bytes, Decode decode, Encode encode) {
  auto decoded = decode(bytes);
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().empty());
    return std::nullopt;
  }
  auto again = decode(encode(decoded->model, decoded->provenance));
  FUZZ_CHECK(again.has_value(), "%s", again ? "" : again.error().c_str());
  FUZZ_CHECK(Parameters(again->model) == Parameters(decoded->model));
  for (std::string_view text : Texts(bytes)) {
    const double a = Score(decoded->model, text);
    const double b = Score(again->model, text);
    FUZZ_CHECK(SameBits(a, b), "%.17g before the round trip, %.17g after", a, b);
  }
  return std::move(*decoded);
}

void Check(std::string_view bytes) {
  auto lsi = RoundTrip<scoring::DecodedModel>(
      bytes, [](std::string_view b) { return scoring::DecodeLsiModelFile(b); },
      [](const scoring::FoldingModel& m, const scoring::Provenance& p) {
        return scoring::EncodeLsiModelFile(m, p);
      });
  auto terms = RoundTrip<termmodel::DecodedModel>(
      bytes, [](std::string_view b) { return termmodel::DecodeTermsModelFile(b); },
      [](const termmodel::TermModel& m, const scoring::Provenance& p) {
        return termmodel::EncodeTermsModelFile(m, p);
      });
  auto classes = RoundTrip<termmodel::DecodedClassModel>(
      bytes, [](std::string_view b) { return termmodel::DecodeClassModelFile(b); },
      [](const termmodel::ClassModel& m, const scoring::Provenance& p) {
        return termmodel::EncodeClassModelFile(m, p);
      });
  FUZZ_CHECK(!(lsi && terms), "both kinds' decoders accept the file");
  FUZZ_CHECK(!(terms && classes), "the terms decoders of one score and of classes accept the file");

  auto loaded = models::LoadModelFile(std::string(bytes), "fuzz.trcmodel");
  if (!loaded) {
    FUZZ_CHECK(loaded.error().message.starts_with("fuzz.trcmodel") ||
                   loaded.error().message.starts_with("the model in fuzz.trcmodel"),
               "%s", loaded.error().message.c_str());
    return;
  }
  const bool isClasses = !loaded->get()->classes().empty();
  const bool isTerms = loaded->get()->kind() == "terms" && !isClasses;
  FUZZ_CHECK(isClasses ? classes.has_value()
             : isTerms ? terms.has_value()
                       : lsi.has_value(),
             "the loader reads a %s model its decoder refuses",
             std::string(loaded->get()->kind()).c_str());
  for (std::string_view text : Texts(bytes)) {
    const double score = loaded->get()->Score(text);
    FUZZ_CHECK(std::isfinite(score), "a loaded %s model scores %g",
               std::string(loaded->get()->kind()).c_str(), score);
    const double direct = isClasses ? Score(classes->model, text)
                          : isTerms ? Score(terms->model, text)
                                    : Score(lsi->model, text);
    FUZZ_CHECK(SameBits(score, direct), "the loader's model scores %.17g, the decoder's %.17g",
               score, direct);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  Check(WithChecksum(bytes));
  return 0;
}

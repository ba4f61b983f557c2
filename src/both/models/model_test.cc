/*
 * Checks loading, refusing, saving and fitting of both kinds of model on small inputs built in
 * memory. The helpers encode a valid file of each kind; the tests load those bytes as they are, or
 * after an edit, and compare the result with what the kind's own decoder gives. An edited file is
 * signed again where the test is after a check that lies behind the checksum. Refusals are
 * compared by error kind as well as by text, since callers act on the kind.
 */
#include "both/models/model.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/sysmemory/available_memory.h"
#include "modelfile/container.h"
#include "termmodel/model/model_file.h"
#include "trainer/scoring/model_file.h"

namespace models {
namespace {

// Six texts for the six labels below, three of each class. Words recur across texts, so the terms
// fit has shared features to weigh.
const std::vector<std::string> kTexts = {"red cars and blue skies", "a library of red functions",
                                         "blue library words",      "cars cars cars",
                                         "the sky is blue",         "library functions for cars"};
const std::vector<double> kLabels = {0, 1, 1, 0, 0, 1};

// The braces fill the fields by position, so their order has to follow Provenance's declaration.
// The dispatch test reads back the label count, 6, and the training file's name.
modelfile::Provenance SomeProvenance() {
  return {6, {6, 0.5, 1, 1}, "data/pair_output_1.csv", scoring::Sha256Hex("abc")};
}

// The sizes have to agree with each other: 3 terms and 2 components need 3·2 = 6 matrix entries, 2
// values per component list, and a θ of 1 + 2 = 3 numbers, bias first. Callers vary θ alone, to
// get a settled or a diverged model from otherwise equal files.
std::string LsiFile(std::vector<double> theta) {
  lsi::TermCounter vocabulary(lsi::WordTokeniser::Build({}));
  const std::vector<std::string_view> terms = {"cars", "library", "blue"};
  EXPECT_TRUE(vocabulary.AssignVocabulary(terms));
  auto model = scoring::FoldingModel::FromParts(std::move(vocabulary), {0.5, 0.25, 0.125},
                                                {0.5, -0.25, 0.75, 0.125, -0.5, 0.25}, {2.0, 1.0},
                                                std::move(theta));
  // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
  // function that returns one.
  EXPECT_TRUE(model) << model.error();
  return scoring::EncodeLsiModelFile(*model, SomeProvenance());
}

// Fits afresh at each call, with the penalty 0.5 that TermsFile carries over into its rebuilt
// model.
termmodel::TermModel FittedTerms() {
  termmodel::FitOptions options;
  options.pairMinDf = 1;
  options.lambda = 0.5;
  auto fitted = termmodel::FitTermModel(kTexts, kLabels, options);
  EXPECT_TRUE(fitted) << fitted.error();
  return std::move(fitted->model);
}

// The weights are scaled before encoding, so the file is well formed and its checksum valid
// whatever the scale. A scale of 1 leaves every weight bit for bit as fitted; 1e12 makes them too
// large for a fit that settled.
std::string TermsFile(double thetaScale = 1) {
  termmodel::TermModel model = FittedTerms();
  std::vector<double> theta = model.theta();
  for (double& t : theta) t *= thetaScale;
  // The 0 is the component count, which the header shows as "components":0; the refusal test edits
  // that very text.
  auto scaled = termmodel::TermModel::FromParts(model.vocabulary(), 0, std::move(theta), {}, {},
                                                model.lambda());
  EXPECT_TRUE(scaled) << scaled.error();
  return termmodel::EncodeTermsModelFile(*scaled, SomeProvenance());
}

// The bytes with their trailing checksum made valid again.
std::string Resigned(const std::string& bytes) {
  // The last 32 bytes are the raw SHA-256 digest of everything before them. `bytes` must hold at
  // least that many, or the subtraction wraps round.
  const std::string body = bytes.substr(0, bytes.size() - 32);
  return body + scoring::Sha256(body);
}

// `bytes` with `from` replaced by `to` (of the same length), signed again
// unless `sign` is false.
std::string Replaced(std::string bytes, const std::string& from, const std::string& to,
                     bool sign = true) {
  // Equal lengths keep the rest of the file at its offsets, so the edit changes the value and
  // nothing else. "words" fits over "terms", and 1234567 has the 7 characters of "terms" with its
  // quotes.
  EXPECT_EQ(from.size(), to.size());
  const std::size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Replaces the first occurrence; the guard keeps a failed search from making replace() throw.
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return sign ? Resigned(bytes) : bytes;
}

// Each kind loads as its own scorer and scores every text as its decoder's
// model does, to the bit.
TEST(LoadModelFile, DispatchesOnTheKindAndScoresAsTheKindDoes) {
  const std::string lsiBytes = LsiFile({0.25, -1.5, 2});
  auto lsi = LoadModelFile(lsiBytes, "a.trcmodel");
  ASSERT_TRUE(lsi) << lsi.error().message;
  EXPECT_EQ(lsi->get()->kind(), "lsi");
  auto lsiOwn = scoring::DecodeLsiModelFile(lsiBytes);
  ASSERT_TRUE(lsiOwn);

  const std::string termsBytes = TermsFile();
  auto terms = LoadModelFile(termsBytes, "b.trcmodel");
  ASSERT_TRUE(terms) << terms.error().message;
  EXPECT_EQ(terms->get()->kind(), "terms");
  EXPECT_EQ(terms->get()->provenance().labels.count, 6);
  EXPECT_EQ(terms->get()->provenance().trainingFile, "data/pair_output_1.csv");
  auto termsOwn = termmodel::DecodeTermsModelFile(termsBytes);
  ASSERT_TRUE(termsOwn);

  std::vector<std::string> texts = kTexts;
  // Adds the edge cases: no text at all, no word from the vocabulary, and capitals with
  // punctuation around known words.
  texts.insert(texts.end(), {"", "nothing known here", "Cars, BLUE cars!"});
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    scoring::FoldingModel& m = lsiOwn->model;
    // Compared as bit patterns, since == would take 0.0 and -0.0 for the same score. Folding and
    // scoring are separate calls on the LSI model, which the scorer joins into one.
    EXPECT_EQ(std::bit_cast<uint64_t>(lsi->get()->Score(text)),
              std::bit_cast<uint64_t>(m.Score(m.Fold(text))));
    EXPECT_EQ(std::bit_cast<uint64_t>(terms->get()->Score(text)),
              std::bit_cast<uint64_t>(termsOwn->model.Score(text)));
  }
}

TEST(LoadModelFile, RefusesDamagedDivergedAndUnknownFiles) {
  const std::string lsi = LsiFile({0.25, -1.5, 2});
  const std::string terms = TermsFile();
  std::string lsiFlipped = lsi, termsFlipped = terms;
  // Flips a single bit in the middle of the file, leaving its length alone.
  lsiFlipped[lsi.size() / 2] ^= 0x10;
  termsFlipped[terms.size() / 2] ^= 0x10;
  // `want` is a part of the message, so a row starting with "m: " also pins the file name's
  // prefix. The rows that are signed again get past the checksum and reach the check they name.
  // The last row is the unknown kind without a new signature: it must be reported as damage, not
  // as a kind from a newer version.
  const struct {
    const char* name;
    std::string bytes;
    std::string want;
  } refused[] = {
      {"empty", "", "m: not a result_classifier model file: it does not start with \"TRCMODEL\""},
      {"lsi, one bit flipped", lsiFlipped, "checksum does not match"},
      {"lsi, truncated", lsi.substr(0, lsi.size() - 1), "checksum does not match"},
      {"terms, one bit flipped", termsFlipped, "checksum does not match"},
      {"terms, truncated", terms.substr(0, terms.size() - 8), "checksum does not match"},
      {"terms, sizes disagree", Replaced(terms, "\"components\":0", "\"components\":9"),
       "terms model file"},
      {"lsi, diverged", LsiFile({0.25, -1.5, 2e10}),
       "the model in m comes from a training run that diverged"},
      {"terms, diverged", TermsFile(1e12),
       "the model in m comes from a training run that diverged"},
      {"unknown kind", Replaced(terms, "\"kind\":\"terms\"", "\"kind\":\"words\""),
       "m: a model of kind \"words\", which this command does not know"},
      {"kind not a name", Replaced(terms, "\"kind\":\"terms\"", "\"kind\":1234567"),
       "m: a model of kind 1234567, which this command does not know"},
      {"unknown kind, damaged", Replaced(terms, "\"kind\":\"terms\"", "\"kind\":\"words\"", false),
       "m: not a result_classifier model file: its checksum does not match"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto loaded = LoadModelFile(c.bytes, "m");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, errors::Kind::kData);
    EXPECT_NE(loaded.error().message.find(c.want), std::string::npos) << loaded.error().message;
    // The message has to stay on one line.
    EXPECT_EQ(loaded.error().message.find('\n'), std::string::npos) << loaded.error().message;
  }
  // A file that cannot be read is of the other kind, with the file
  // operation's text.
  auto missing = Load("/nonexistent/m.trcmodel");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, errors::Kind::kFile);
  EXPECT_EQ(missing.error().message, "open /nonexistent/m.trcmodel: no such file or directory");
}

// A model rebuilt from the weight files has no file bytes of its own: saving
// encodes it, as export does; one loaded from a file saves its own bytes.
TEST(Model, FileBytesOfBothLsiModels) {
  const std::string lsi = LsiFile({0.25, -1.5, 2});
  auto loaded = LoadModelFile(lsi, "a.trcmodel");
  ASSERT_TRUE(loaded);
  auto decoded = scoring::DecodeLsiModelFile(lsi);
  ASSERT_TRUE(decoded);
  // The model is moved out but the provenance is copied, because the lines below still use it.
  auto rebuilt = MakeLsiModel(std::move(decoded->model), decoded->provenance);
  // Encoding the rebuilt model gives the original file byte for byte, so saving does not depend on
  // which way the model came.
  EXPECT_EQ(rebuilt->FileBytes(decoded->provenance).value(), lsi);
  EXPECT_EQ(loaded->get()->FileBytes(decoded->provenance).value(), lsi);
  // The loaded bytes already state where the model came from, so giving them back under another
  // training file would contradict the request; the call refuses instead.
  modelfile::Provenance other = decoded->provenance;
  other.trainingFile = "elsewhere.csv";
  EXPECT_EQ(loaded->get()->FileBytes(other).error().kind, errors::Kind::kData);
}

// A fit that would not find the memory it needs is refused as a limit of the
// machine, which the faces show as such (exit 2, MemoryError); bad input is
// refused as data.
TEST(Model, FitRefusalsCarryTheirKind) {
  termmodel::FitOptions options;
  options.pairMinDf = 1;
  // Stands in for the machine's own figure, so the refusal does not depend on where the test runs.
  options.availableMemory = [] {
    return sysmemory::Available{{{sysmemory::Source::kMemAvailable, 1000}}};
  };
  auto tooLarge = Fit(textarena::Arena::Of(kTexts), kLabels, options, "t.csv");
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().kind, errors::Kind::kResources) << tooLarge.error();

  // A new arena, as the first Fit took its own by rvalue.
  auto mismatched = Fit(textarena::Arena::Of(kTexts), std::vector<double>{1, 0}, {}, "t.csv");
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().kind, errors::Kind::kData);
  EXPECT_EQ(mismatched.error().message, "2 labels for 6 texts");
}

}  // namespace
}  // namespace models

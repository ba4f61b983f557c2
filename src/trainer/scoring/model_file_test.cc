/*
 * Checks that a model survives encoding and decoding bit for bit, and that altered bytes are
 * refused with the expected message. Both tests start from the same small hand-made model. The
 * refusal cases patch its encoded bytes, and most then recompute the trailing checksum, because
 * otherwise the checksum test would stop them before the check they are aimed at. Patches keep the
 * header's length, so the offsets written in it still point at the arrays.
 */
#include "trainer/scoring/model_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "trainer/pdfcmp/lsi_pipeline.h"

namespace scoring {
namespace {

// Three terms and two components, with values that a careless round trip would lose: -0.0, 1e-300,
// an inexact log(1.5), a zero singular value and a term that is not ASCII. The basis goes by rows,
// so cat has (0.1, -0.2). For "cat dog" the IDF weight 0 silences dog, and cat gives the features
// 0.05 and -0.1, so the score is 0.25 - 0.075 - 2e9. The counter's empty stop list does not affect
// this, as Fold splits text with the model's own tokeniser.
FoldingModel SmallModel() {
  lsi::TermCounter vocabulary(lsi::WordTokeniser::Build({}));
  const std::vector<std::string_view> terms = {"cat", "dog", "émeu"};
  EXPECT_TRUE(vocabulary.AssignVocabulary(terms));
  auto model =
      FoldingModel::FromParts(std::move(vocabulary), {0.5, 0.0, std::log(1.5)},
                              {0.1, -0.2, 0.3, 1e-300, -0.0, 7.25}, {3.5, 0.0}, {0.25, -1.5, 2e10});
  EXPECT_TRUE(model) << model.error();
  return std::move(*model);
}

// The bytes with their trailing checksum made valid again.
std::string Resigned(std::string bytes) {
  // The last 32 bytes are the SHA-256 of all bytes before them, so they are left out of the body
  // that is hashed.
  const std::string body = bytes.substr(0, bytes.size() - 32);
  const std::string hex = Sha256Hex(body);
  for (std::size_t i = 0; i < 32; ++i) {
    // Two hex digits make one byte: the digits "ba" become 0xBA, or 186.
    bytes[body.size() + i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

std::string Replaced(std::string bytes, const std::string& from, const std::string& to) {
  // Text of another length would shift everything behind it and leave the header's offsets wrong.
  EXPECT_EQ(from.size(), to.size());
  const std::size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE does not end the function, and replace throws when given npos, so a missing text
  // must be skipped here. Just the first match is changed.
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return Resigned(bytes);
}

TEST(ModelFile, RoundTripsEveryBitAndScoresTheSame) {
  FoldingModel model = SmallModel();
  const std::string bytes =
      EncodeLsiModelFile(model, {7, {7, 0.25, 0, 3}, "data/pair_output_1.csv", Sha256Hex("abc")});
  EXPECT_EQ(bytes.substr(0, 8), "TRCMODEL");
  auto decoded = DecodeLsiModelFile(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  FoldingModel& back = decoded->model;
  // Comparing bit patterns is stricter than ==, which takes -0.0 and 0.0 for equal and would hide
  // a lost sign.
  auto bits = [](const std::vector<double>& v) {
    std::vector<uint64_t> b;
    for (double x : v) b.push_back(std::bit_cast<uint64_t>(x));
    return b;
  };
  EXPECT_EQ(bits(back.idf()), bits(model.idf()));
  EXPECT_EQ(bits(back.basis()), bits(model.basis()));
  EXPECT_EQ(bits(back.singularValues()), bits(model.singularValues()));
  EXPECT_EQ(bits(back.parameters()), bits(model.parameters()));
  EXPECT_EQ(decoded->provenance.documents, 7);
  EXPECT_EQ(decoded->provenance.labels.mean, 0.25);
  EXPECT_EQ(decoded->provenance.labels.largestAbs, 3);
  EXPECT_EQ(decoded->provenance.trainingFile, "data/pair_output_1.csv");
  EXPECT_EQ(decoded->provenance.trainingFileSha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The empty text and the one without known terms both score θ(0) = 0.25.
  for (const char* text : {"cat dog", "Émeu, the cat!", "", "nothing known"}) {
    SCOPED_TRACE(text);
    // Each Score reads the view its own model's Fold has just returned, before the next Fold
    // overwrites it.
    EXPECT_EQ(std::bit_cast<uint64_t>(back.Score(back.Fold(text))),
              std::bit_cast<uint64_t>(model.Score(model.Fold(text))));
  }
}

TEST(ModelFile, RefusesDamagedTruncatedAndForeignFiles) {
  const std::string bytes =
      EncodeLsiModelFile(SmallModel(), {7, {7, 0.25, 0, 3}, "t.csv", Sha256Hex("")});
  std::string flipped = bytes;
  // This copy is not signed again, so the checksum is what must catch the single changed bit.
  flipped[bytes.size() / 2] ^= 0x10;
  const auto offsetOf = [&](const std::string& array) {
    // Relies on "offset" being the first field of an array's entry; stoull then reads the digits
    // and stops at the first other character.
    const std::string key = "\"" + array + "\":{\"offset\":";
    return std::stoull(bytes.substr(bytes.find(key) + key.size()));
  };
  // The bytes with the first value of `array` made `value`, signed again.
  const auto withFirst = [&](const std::string& array, double value) {
    std::string patched = bytes;
    const auto bits = std::bit_cast<uint64_t>(value);
    // Values are stored with the lowest byte first, so byte b takes bits 8b to 8b + 7 on a machine
    // of either byte order.
    for (std::size_t b = 0; b < 8; ++b)
      patched[offsetOf(array) + b] = static_cast<char>(bits >> (8 * b));
    return Resigned(patched);
  };
  // The idf array moved onto the header's first bytes, the vocabulary too:
  // the same digits, so the header keeps its length.
  const std::string idfAt = "\"idf\":{\"offset\":" + std::to_string(offsetOf("idf"));
  // Offset 16 lies inside the header. If the old offset were 1234, the new text would be 16 and
  // two spaces.
  std::string movedIdf = "\"idf\":{\"offset\":16";
  movedIdf.resize(idfAt.size(), ' ');  // JSON allows the spaces before the comma
  const std::string vocabularyAt =
      "\"vocabulary\":{\"offset\":" + std::to_string(offsetOf("vocabulary"));
  std::string movedVocabulary = "\"vocabulary\":{\"offset\":16";
  movedVocabulary.resize(vocabularyAt.size(), ' ');
  // 1025 components, the header as long as before (a shorter file name).
  std::string tooManyComponents = bytes;
  // The name loses three bytes ("t.csv" to "tc") and the next line adds three (2 to 1025). 1025 is
  // the first count above the limit of 1024.
  tooManyComponents.replace(tooManyComponents.find("\"t.csv\""), 7, "\"tc\"");
  tooManyComponents.replace(tooManyComponents.find("\"components\":2"), 14, "\"components\":1025");
  tooManyComponents = Resigned(tooManyComponents);
  // Each case pairs a damaged file with a part of the message it must give, which shows that the
  // intended check refused it and not an earlier one.
  const struct {
    const char* name;
    std::string bytes;
    std::string want;
  } refused[] = {
      {"empty", "", "does not start with \"TRCMODEL\""},
      {"a weights file", std::string(48, '\3'), "does not start with \"TRCMODEL\""},
      {"truncated", bytes.substr(0, bytes.size() - 9), "checksum does not match"},
      {"one bit flipped", flipped, "checksum does not match"},
      {"another version", Replaced(bytes, "\"version\":1", "\"version\":2"),
       "format version 2; this command reads version 1"},
      {"another format", Replaced(bytes, "result_classifier model", "result_classifier mode!"),
       "names another format"},
      {"another stop list", Replaced(bytes, "\"fify\"", "\"fifi\""), "another stop-word list"},
      {"a stop list one word longer", Replaced(bytes, "\"afterwards\"", "\"after\",\"wa\""),
       "another stop-word list"},
      {"sizes disagree", Replaced(bytes, "\"terms\":3", "\"terms\":2"),
       "its idf array holds 3 values, not 2"},
      {"repeated term", Replaced(bytes, "cat\ndog\n", "cat\ncat\n"), "term 1 stands twice"},
      {"not finite", withFirst("theta", std::numeric_limits<double>::quiet_NaN()),
       "its theta array holds a non-finite value"},
      {"infinite", withFirst("basis", -std::numeric_limits<double>::infinity()),
       "its basis array holds a non-finite value"},
      {"another kind",
       Replaced(bytes, "\"training_file\":\"t.csv\"", "\"kind\":\"terms\",\"x\":\"ab\""),
       "its header names the kind \"terms\""},
      {"header not json", Replaced(bytes, "{\"format\"", "[\"format\""),
       "its header is not a JSON object"},
      // Signed correctly, but out of range: no export writes these.
      {"negative idf weight", withFirst("idf", -0.5), "its idf array holds a negative weight"},
      // Large enough that idf·basis overflows: a text would score no number.
      {"idf no training set gives", withFirst("idf", 2e245),
       "its idf array holds a weight no training set gives"},
      {"basis far from unit length", withFirst("basis", -1e252),
       "its basis holds an entry far beyond unit length"},
      {"vocabulary not utf-8", Replaced(bytes, "\xC3\xA9meu", "\xE9\xE9meu"),
       "its vocabulary's term 2 is not UTF-8"},
      {"latin-1 term", Replaced(bytes, "dog\n\xC3\xA9", "do\xE9\n\xC3\xA9"),
       "its vocabulary's term 1 is not UTF-8"},
      {"too many components", tooManyComponents, "its sizes are out of range"},
      {"no documents", Replaced(bytes, "\"documents\":7", "\"documents\":0"),
       "it was made from no document"},
      {"idf array over the header", Replaced(bytes, idfAt, movedIdf),
       "its idf array overlaps the header"},
      {"vocabulary over the header", Replaced(bytes, vocabularyAt, movedVocabulary),
       "its vocabulary overlaps the header"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto got = DecodeLsiModelFile(c.bytes);
    // Ends the test if a file is accepted, since error() may not be called on a result that holds
    // a value.
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.want), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace scoring

/*
 * Checks that a fitted terms model survives being written to bytes and read back, and that damaged
 * bytes are refused with the expected message. The tests fit small models on one shared set of
 * texts, encode them with an invented provenance, and compare what is decoded by bit pattern and
 * by encoding it again. The damage test starts from good encodings, spoils one thing in each, and
 * where a check after the checksum is wanted, renews the trailing SHA-256 first.
 */
#include "termmodel/model/model_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/fileio/fileio.h"
#include "modelfile/container.h"

namespace termmodel {
namespace {

// There must be as many texts here as labels in Fitted, so the two lists change together.
std::vector<std::string> Texts() {
  return {"Red cars and blue skies",
          "a library of red functions",
          "blue library, ünïcode words",
          "cars cars cars",
          "the sky is blue",
          "library functions for cars",
          "red sky at night, library"};
}

TermModel Fitted(int64_t components, Loss loss = Loss::kSquared) {
  // Four of the seven labels are 1, which is the 4.0 / 7 that SomeProvenance records. They stay at
  // 0 and 1 because the probability test expects a map for the squared loss too.
  const std::vector<double> labels = {0, 1, 1, 0, 0, 1, 1};
  FitOptions options;
  options.loss = loss;
  options.ngrams = 2;
  options.pairMinDf = 1;
  options.lambda = 0.5;
  options.components = components;
  auto fitted = FitTermModel(Texts(), labels, options);
  EXPECT_TRUE(fitted) << fitted.error();
  return std::move(fitted->model);
}

modelfile::Provenance SomeProvenance() {
  modelfile::Provenance p;
  p.documents = 7;
  p.labels = {7, 4.0 / 7, 1, 1};
  p.trainingFile = "data/pair_output_1.csv";
  // Sixty-four characters is the length of a SHA-256 in hex; no file is hashed for it.
  p.trainingFileSha256 = std::string(64, 'a');
  return p;
}

// What decoding gives back scores every text to the same bits.
TEST(TermModelFile, RoundTrip) {
  for (int64_t k : {0, 3}) {
    SCOPED_TRACE(k);
    TermModel model = Fitted(k);
    const std::string bytes = EncodeTermsModelFile(model, SomeProvenance());
    auto decoded = DecodeTermsModelFile(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->provenance.trainingFile, "data/pair_output_1.csv");
    EXPECT_EQ(decoded->provenance.labels.count, 7);
    EXPECT_EQ(decoded->model.vocabulary().pairs(), model.vocabulary().pairs());
    EXPECT_EQ(decoded->model.components(), k);
    for (const std::string& text : Texts()) {
      // Comparing bit patterns tells 0.0 from -0.0, which an ordinary comparison of doubles would
      // treat as equal.
      EXPECT_EQ(std::bit_cast<uint64_t>(decoded->model.Score(text)),
                std::bit_cast<uint64_t>(model.Score(text)));
    }
    // Encoding the decoded model again covers what the checks above do not name, such as the
    // provenance's other fields: one that was lost or altered on the way would change the bytes.
    EXPECT_EQ(EncodeTermsModelFile(decoded->model, decoded->provenance), bytes);
  }
}

// The loss and the map to probabilities come back as they were (the
// logistic loss's, and least squares' Platt sigmoid of 0/1 labels); a file
// written before them loads as least squares without probabilities, and is
// written again to the same bytes.
TEST(TermModelFile, TheLossAndProbabilitiesRoundTrip) {
  for (const Loss loss : {Loss::kSquared, Loss::kLogistic}) {
    SCOPED_TRACE(LossName(loss));
    const TermModel model = Fitted(0, loss);
    ASSERT_TRUE(model.probabilityMap());
    const std::string bytes = EncodeTermsModelFile(model, SomeProvenance());
    // Each side is a bool, so one line asserts presence for one loss and absence for the other:
    // the squared loss must leave no logistic mark in the header, and the logistic loss must leave
    // no platt field.
    EXPECT_EQ(bytes.find("\"loss\":\"logistic\"") != std::string::npos, loss == Loss::kLogistic);
    EXPECT_EQ(bytes.find("\"platt\":[") != std::string::npos, loss == Loss::kSquared);
    auto decoded = DecodeTermsModelFile(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->model.loss(), loss);
    ASSERT_TRUE(decoded->model.probabilityMap());
    EXPECT_EQ(std::bit_cast<uint64_t>(decoded->model.probabilityMap()->slope),
              std::bit_cast<uint64_t>(model.probabilityMap()->slope));
    EXPECT_EQ(std::bit_cast<uint64_t>(decoded->model.probabilityMap()->intercept),
              std::bit_cast<uint64_t>(model.probabilityMap()->intercept));
  }
  auto old =
      fileio::ReadWholeFile(std::string(TRC_SOURCE_DIR) + "/fuzz/corpus/model_file_fuzz/terms");
  ASSERT_TRUE(old) << old.error();
  auto decoded = DecodeTermsModelFile(*old);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->model.loss(), Loss::kSquared);
  EXPECT_FALSE(decoded->model.probabilityMap());
  // This holds only while the encoder leaves out what the old file lacks. Writing a default loss
  // or an empty map for such a model would break it.
  EXPECT_EQ(EncodeTermsModelFile(decoded->model, decoded->provenance), *old);
}

// The bytes with their trailing checksum made valid again.
std::string Resigned(std::string bytes) {
  // The checksum is the last 32 bytes and covers everything before them.
  const std::string body = bytes.substr(0, bytes.size() - 32);
  const std::string hex = modelfile::Sha256Hex(body);
  for (std::size_t i = 0; i < 32; ++i) {
    // Two hex digits make one byte: for i = 1 the digits at 2 and 3 are read, and "ff" becomes
    // 255.
    bytes[body.size() + i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

// The offset of a header array, read from the header text.
std::size_t OffsetOf(const std::string& bytes, const std::string& name) {
  const std::size_t at = bytes.find("\"" + name + "\":{\"offset\":");
  // The 13 is the opening quote plus the 12 characters after the name, so stoul starts on the
  // first digit and stops at the first character that is not one.
  return std::stoul(bytes.substr(at + name.size() + 13));
}

void PutDouble(std::string& bytes, std::size_t at, double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  std::memcpy(bytes.data() + at, &bits, 8);
}

// The first three cases keep the old checksum, as they test the checksum itself and the magic
// before it. The others go through Resigned, or the checksum would refuse them first. Their edits
// keep the length of the file, so the header's offsets still point at the arrays.
TEST(TermModelFile, RefusesDamagedFiles) {
  const std::string good = EncodeTermsModelFile(Fitted(0), SomeProvenance());
  const std::string prefix = "not a result_classifier terms model file: ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  std::vector<Case> cases;
  {
    std::string b = good;
    b[b.size() / 2] ^= 1;
    cases.push_back({"flipped bit", b,
                     prefix + "its checksum does not match (the file is damaged or truncated)"});
  }
  cases.push_back({"truncated", good.substr(0, good.size() - 9),
                   prefix + "its checksum does not match (the file is damaged or truncated)"});
  cases.push_back(
      {"magic", "TRCMODEX" + good.substr(8), prefix + "it does not start with \"TRCMODEL\""});
  {
    std::string b = good;
    // The two spaces after lsi keep the replacement at 14 characters.
    b.replace(b.find("\"kind\":\"terms\""), 14, "\"kind\":\"lsi  \"");
    cases.push_back({"kind", Resigned(b), prefix + "its kind is not \"terms\""});
  }
  {
    std::string b = good;
    PutDouble(b, OffsetOf(b, "theta") + 8, std::numeric_limits<double>::quiet_NaN());
    cases.push_back({"NaN", Resigned(b), prefix + "its theta array holds a non-finite value"});
  }
  {
    std::string b = good;
    PutDouble(b, OffsetOf(b, "idf"), std::numeric_limits<double>::infinity());
    cases.push_back({"infinite", Resigned(b), prefix + "its idf array holds a non-finite value"});
  }
  {
    std::string b = good;
    // One word of 12 characters, quotes included, becomes two words and a comma of 12 characters,
    // so only the list itself differs.
    b.replace(b.find("\"afterwards\""), 12, "\"after\",\"wa\"");
    cases.push_back({"a stop list one word longer", Resigned(b),
                     prefix + "it was made with another stop-word list"});
  }
  {
    std::string b = good;
    // Sixteen bytes in is the third double, hence term 2 in the message, which counts from zero.
    PutDouble(b, OffsetOf(b, "idf") + 16, -0.5);
    cases.push_back(
        {"negative IDF", Resigned(b),
         prefix + "its vocabulary: the IDF weight of term 2 is negative or not finite"});
  }
  {
    std::string b = good;
    // The byte 0xFF occurs nowhere in UTF-8, so the first word is spoiled whatever letters follow.
    b[OffsetOf(b, "vocabulary")] = '\xFF';
    cases.push_back({"not UTF-8", Resigned(b), prefix + "its vocabulary: word 0 is not UTF-8"});
  }
  {
    std::string b = good;
    const std::string field = "\"idf\":{\"offset\":";
    const std::size_t at = b.find(field) + field.size();
    const std::size_t digits = b.find(',', at) - at;
    // The new number has as many digits as the old: with four digits it is 1600.
    b.replace(at, digits, std::string(digits - 2, '0').insert(0, "16").substr(0, digits));
    // "16" followed by zeros: a multiple of 8 that lies on the header.
    cases.push_back({"on the header", Resigned(b),
                     prefix + "its idf array lies outside the file or on its header"});
  }
  {
    // This case needs a logistic model, because the squared loss does not write the word being
    // replaced.
    std::string b = EncodeTermsModelFile(Fitted(0, Loss::kLogistic), SomeProvenance());
    b.replace(b.find("\"logistic\""), 10, "\"logistix\"");
    cases.push_back(
        {"another loss", Resigned(b), prefix + "its loss is not \"squared\" or \"logistic\""});
  }
  {
    std::string b = good;
    // Adding 8 lands on the opening bracket, so the whole array, brackets included, is replaced by
    // a string of equal length.
    const std::size_t at = b.find("\"platt\":[") + 8;
    const std::size_t end = b.find(']', at) + 1;
    b.replace(at, end - at, "\"" + std::string(end - at - 2, 'x') + "\"");
    cases.push_back({"platt not numbers", Resigned(b),
                     prefix + "its platt field is not two finite numbers beside the squared loss"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeTermsModelFile(c.bytes);
    ASSERT_FALSE(decoded);
    // The whole message is compared, so a file refused for another reason than the one intended
    // fails the test.
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace termmodel

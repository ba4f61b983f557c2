/*
 * Exercises the model-file container from both ends. Encode's output is taken apart by hand and
 * then read back through Reader, while Frame builds small files whose headers and payloads the
 * tests choose. Frame signs what it builds, so a wrong header gets past the checksum and reaches
 * the check under test. The reading tests go through Reader::Open first and then the accessor
 * concerned, and compare whole error messages. Offsets in the case tables are relative to
 * kPayload, which holds only while Frame is called with its default header length.
 */
#include "modelfile/container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/words/stop_words.h"

namespace modelfile {
namespace {

using Json = nlohmann::json;

// The three pieces turn up in the expected errors: an array "a" beyond the end reads "refused: its
// a array outside", one overlapping the header "refused: its a array on header".
constexpr Wording kWording = {"refused: ", " outside", " on header"};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads eight bytes, lowest first, by starting at the highest. The cast matters where char is
// signed: a byte such as 0x80 would otherwise widen to a negative number and set all the higher
// bits of v. The caller makes sure that at + 8 bytes exist.
uint64_t U64At(const std::string& bytes, std::size_t at) {
  uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(bytes[at + b]);
  return v;
}

// Low byte first, so 200 becomes C8 followed by seven zero bytes.
std::string LittleEndian(uint64_t v) {
  std::string out;
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
  return out;
}

// Works on bit patterns, so it serves both to build payloads and to compare results: 0.0 and -0.0,
// equal as doubles, give different strings here.
std::string Doubles(const std::vector<double>& values) {
  std::string out;
  for (const double v : values) out += LittleEndian(std::bit_cast<uint64_t>(v));
  return out;
}

std::vector<std::string> StopWords() {
  return std::vector<std::string>(words::StopWordList.begin(), words::StopWordList.end());
}

// A signed file of `header` padded with spaces to kHeader bytes, so that
// what follows starts at kPayload, a multiple of 8, whatever the header says.
constexpr std::size_t kHeader = 200;
// 16 is the eight bytes of magic and the eight of the header length; 16 + 200 = 216 = 27 * 8.
constexpr std::size_t kPayload = 16 + kHeader;
// The stored length counts the padding too, and JSON ignores trailing spaces. Nothing is inserted
// between header and payload, so a length that is not a multiple of 8 leaves the payload
// unaligned.
std::string Frame(const Json& header, const std::string& payload, std::size_t length = kHeader) {
  std::string text = header.dump();
  // The resize below would silently cut a longer header into broken JSON; a case that outgrows the
  // default must pass a larger length.
  EXPECT_LE(text.size(), length);
  text.resize(length, ' ');
  std::string body = "TRCMODEL" + LittleEndian(text.size()) + text + payload;
  // The digest is 32 raw bytes, taken over everything before it, magic and length included.
  return body + Sha256(body);
}

// Keys in `extra` replace those already there, which is how a case asks for another format or
// version.
Json Header(Json extra = Json::object()) {
  Json header = {{"format", "result_classifier model"}, {"version", 1}};
  header.update(extra);
  return header;
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256("abc").size(), 32u);
  // Raw digest, not hex: its last byte is the last two hex digits above, "ad".
  EXPECT_EQ(static_cast<unsigned char>(Sha256("abc")[31]), 0xad);
  // In pieces, the 448-bit vector of FIPS 180-2 cut across its block.
  Sha256Stream stream;
  // Pieces of 30, 0 and 26 bytes; the empty one must change nothing. The 56 bytes leave 8 free in
  // a 64-byte block, too few for the marker byte and 8-byte length that end a SHA-256 message, so
  // the padding needs a second block.
  for (std::string_view piece :
       {"abcdbcdecdefdefgefghfghighijhi", "", "jkijkljklmklmnlmnomnopnopq"})
    stream.Add(piece);
  EXPECT_EQ(stream.Hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// The written bytes, field by field, against the documented layout, for
// headers of every length modulo 8 (so that the arrays start both right
// after an aligned header and after padding).
TEST(Encode, LaysOutTheDocumentedFrame) {
  // A negative zero and a subnormal, which a detour through rounding or text could lose. With the
  // empty array between them, "b" and "c" must get the same offset.
  const std::vector<double> a = {1.5, -0.0, 1e-310};
  const std::vector<double> empty;
  const std::vector<double> c = {-2};
  const NamedArray arrays[] = {{"a", &a}, {"b", &empty}, {"c", &c}};
  const std::string vocabulary = "x\nyz\n";
  std::vector<std::size_t> residues;
  // Each pass lengthens the training file's name by one character to move the header's end; the
  // check on `residues` after the loop proves that all eight alignments occurred.
  for (std::size_t extra = 0; extra < 8; ++extra) {
    SCOPED_TRACE(extra);
    const Provenance provenance{9,
                                {9, 0.5, 1, 2},
                                std::string("t").append(extra, 'x').append(".csv"),
                                std::string(64, 'f')};
    const std::string bytes = Encode(nlohmann::ordered_json{{"kind", "test"}, {"terms", 2}},
                                     provenance, arrays, vocabulary);
    // 48 is the frame without header or payload: 16 bytes in front and 32 of digest. It guards the
    // fixed positions read below.
    ASSERT_GT(bytes.size(), 48u);
    EXPECT_EQ(bytes.substr(0, 8), "TRCMODEL");
    const uint64_t h = U64At(bytes, 8);
    const std::size_t headerEnd = 16 + h;
    residues.push_back(headerEnd % 8);
    // The false makes a parse error return a discarded value instead of throwing. The ordered type
    // keeps the keys as written, so their order can be compared below; plain Json would sort them.
    const nlohmann::ordered_json header =
        nlohmann::ordered_json::parse(bytes.substr(16, h), nullptr, false);
    ASSERT_FALSE(header.is_discarded());
    std::vector<std::string> keys;
    for (const auto& [key, value] : header.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "kind", "terms", "training_file",
                                              "training_file_sha256", "labels", "stop_words",
                                              "arrays", "vocabulary"}));
    EXPECT_EQ(header["format"], "result_classifier model");
    EXPECT_EQ(header["version"], 1);
    EXPECT_EQ(header["training_file"], provenance.trainingFile);
    EXPECT_EQ(header["labels"].dump(),
              R"({"count":9,"mean":0.5,"majority":1.0,"largest_abs":2.0})");
    EXPECT_EQ(header["stop_words"], StopWords());

    // The arrays: the first at the header's end rounded up to 8, zeros
    // between, each next one right after the one before.
    std::size_t at = (headerEnd + 7) / 8 * 8;
    // A header ending at 1001 puts the first array at 1008 after seven zeros; one ending at 1000
    // needs none, and both strings are empty.
    EXPECT_EQ(bytes.substr(headerEnd, at - headerEnd), std::string(at - headerEnd, '\0'));
    for (const NamedArray& array : arrays) {
      SCOPED_TRACE(array.name);
      EXPECT_EQ(header["arrays"][array.name]["offset"], at);
      EXPECT_EQ(header["arrays"][array.name]["count"], array.values->size());
      EXPECT_EQ(bytes.substr(at, 8 * array.values->size()), Doubles(*array.values));
      at += 8 * array.values->size();
    }
    // `at` now stands just past the last array. The vocabulary is bytes, so it follows without
    // padding.
    EXPECT_EQ(header["vocabulary"]["offset"], at);
    EXPECT_EQ(header["vocabulary"]["bytes"], vocabulary.size());
    EXPECT_EQ(bytes.substr(at, vocabulary.size()), vocabulary);
    // Four doubles in all: three in "a", none in "b", one in "c". An exact total rules out stray
    // bytes before the digest.
    EXPECT_EQ(bytes.size(), (headerEnd + 7) / 8 * 8 + 8 * 4 + vocabulary.size() + 32);
    const std::string body = bytes.substr(0, bytes.size() - 32);
    EXPECT_EQ(bytes.substr(body.size()), Sha256(body));
    EXPECT_TRUE(ChecksumMatches(bytes));

    // What is written reads back.
    auto reader = Reader::Open(bytes, kWording);
    ASSERT_TRUE(reader) << reader.error();
    auto layout = reader->Arrays();
    ASSERT_TRUE(layout) << layout.error();
    for (const NamedArray& array : arrays) {
      auto values = reader->Array(**layout, array.name, array.values->size());
      ASSERT_TRUE(values) << values.error();
      // Compared as bits, so that -0.0 read back as 0.0 would fail.
      EXPECT_EQ(Doubles(*values), Doubles(*array.values));
    }
    auto terms = reader->Vocabulary(2);
    ASSERT_TRUE(terms) << terms.error();
    EXPECT_EQ(*terms, (std::vector<std::string_view>{"x", "yz"}));
    // The header has no key for the number of documents; the caller passes it in.
    auto back = reader->ReadProvenance(9);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->trainingFile, provenance.trainingFile);
    EXPECT_EQ(back->trainingFileSha256, provenance.trainingFileSha256);
    EXPECT_EQ(back->labels.count, 9);
    EXPECT_EQ(back->labels.majority, 1);
    EXPECT_EQ(back->labels.largestAbs, 2);
  }
  std::sort(residues.begin(), residues.end());
  EXPECT_EQ(residues, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Every byte of the frame counts: damage anywhere, the checksum's own bytes
// included, is refused before anything else is read.
TEST(Reader, RefusesADamagedOrForeignFrame) {
  const std::string good = Frame(Header(), "");  // its header fills the body
  ASSERT_TRUE(Reader::Open(good, kWording));
  const std::string damaged =
      "refused: its checksum does not match (the file is damaged or truncated)";
  // Flips the lowest bit of bytes at even positions and the highest at odd ones, one byte at a
  // time.
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string b = good;
    b[at] ^= (at % 2 == 0 ? 0x01 : 0x80);
    auto got = Reader::Open(b, kWording);
    ASSERT_FALSE(got) << "byte " << at;
    // Damage in the first eight bytes hits the magic, which has its own message. From byte 8 on,
    // even a damaged header length must give the checksum's message, so the length may not be
    // acted on before the checksum is verified.
    if (at >= 8) {
      EXPECT_EQ(got.error(), damaged) << "byte " << at;
    }
  }
  // The 47-byte case starts with the right magic but is one byte below the smallest frame, and
  // shares the magic's message. The wrong magic is not signed again, since it is tested before the
  // checksum. Version errors do not begin with kWording's prefix; they show the value as JSON, or
  // ? when there is none.
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty", "", "refused: it does not start with \"TRCMODEL\""},
      {"short", good.substr(0, 47), "refused: it does not start with \"TRCMODEL\""},
      {"another magic", "TRCMODEX" + good.substr(8),
       "refused: it does not start with \"TRCMODEL\""},
      {"truncated", good.substr(0, good.size() - 1), damaged},
      {"a JSON array", Frame(Json::array({1, 2}), ""), "refused: its header is not a JSON object"},
      {"another format", Frame(Header({{"format", "x"}}), ""),
       "refused: its header names another format"},
      {"no version", Frame(Json{{"format", "result_classifier model"}}, ""),
       "the model file has format version ?; this command reads version 1"},
      {"version 2", Frame(Header({{"version", 2}}), ""),
       "the model file has format version 2; this command reads version 1"},
      {"version as text", Frame(Header({{"version", "1"}}), ""),
       "the model file has format version \"1\"; this command reads version 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Reader::Open(c.bytes, kWording);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  // Signed again after the edit: the checks behind the checksum.
  auto resigned = [](std::string b) {
    // Drops the old digest before appending one for the edited bytes; otherwise these edits would
    // stop at the checksum.
    b.resize(b.size() - 32);
    return b + Sha256(b);
  };
  std::string pastEnd = good;
  // good.size() - 48 is 200, the longest header that fits; 201 would reach one byte into the
  // digest.
  pastEnd.replace(8, 8, LittleEndian(good.size() - 48 + 1));
  EXPECT_EQ(Reader::Open(resigned(pastEnd), kWording).error(),
            "refused: its header runs past the end");
  std::string notJson = good;
  // Byte 16 is the header's opening brace. The result does not parse, and gets the same message as
  // valid JSON of another type.
  notJson[16] = '[';
  EXPECT_EQ(Reader::Open(resigned(notJson), kWording).error(),
            "refused: its header is not a JSON object");
}

TEST(Reader, RefusesAnotherStopWordList) {
  // One list is a prefix of the other in the first two cases, so comparing only the common part
  // would wrongly accept them.
  std::vector<std::string> shorter = StopWords();
  shorter.pop_back();
  std::vector<std::string> longer = StopWords();
  longer.push_back("zebra");
  std::vector<std::string> changed = StopWords();
  changed.back() += "s";
  Json notText = StopWords();
  notText[0] = 1;
  const struct {
    const char* name;
    Json stopWords;  // null: none
    bool accepted;
  } cases[] = {
      {"the tokeniser's", StopWords(), true},
      {"one word short", shorter, false},
      {"one word more", longer, false},
      {"the last word changed", changed, false},
      {"a number", notText, false},
      {"none", nullptr, false},
      {"not a list", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json header = Header();
    if (!c.stopWords.is_null()) header["stop_words"] = c.stopWords;
    // The stop words do not fit into the default 200 bytes. Open must succeed even with a wrong
    // list, because only CheckStopWords looks at it.
    const std::string bytes = Frame(header, "", 4096);
    auto reader = Reader::Open(bytes, kWording);
    ASSERT_TRUE(reader) << reader.error();
    auto checked = reader->CheckStopWords();
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(checked.error(), "refused: it was made with another stop-word list");
    }
  }
}

// An array of `count` values at `offset`, read from a file whose payload
// (at kPayload) is `payload`.
TEST(Reader, ReadsOnlyFiniteArraysInsideTheFile) {
  // 32 bytes, from 216 to 248, including the smallest subnormal and the largest double: both are
  // finite and must be accepted.
  const std::string four = Doubles({1, -0.0, 5e-324, std::numeric_limits<double>::max()});
  // The digest starts at 248. Offset 224 with three values ends exactly there; with four it would
  // end at 256. Zero values are fine at 248 but not at 256. A count of 2^61 times 8 is 2^64, which
  // wraps to 0 in 64 bits and would look as if it fitted. Offset 220 has room for its value but is
  // not a multiple of 8.
  const struct {
    const char* name;
    Json array;  // null: no such array
    std::string payload;
    // The count the caller asks for. Only the "another count" case lets it differ from the
    // header's, so the other errors cannot come from that comparison.
    uint64_t want;
    std::string error;  // empty: read, equal to the payload's values
  } cases[] = {
      {"right after the header", {{"offset", kPayload}, {"count", 4}}, four, 4, ""},
      {"ending at the checksum", {{"offset", kPayload + 8}, {"count", 3}}, four, 3, ""},
      {"empty at the end", {{"offset", kPayload + 32}, {"count", 0}}, four, 0, ""},
      {"one value past the end",
       {{"offset", kPayload + 8}, {"count", 4}},
       four,
       4,
       "refused: its a array outside"},
      {"starting past the end",
       {{"offset", kPayload + 40}, {"count", 0}},
       four,
       0,
       "refused: its a array outside"},
      {"a count whose bytes wrap around",
       {{"offset", kPayload}, {"count", 1ull << 61}},
       four,
       1ull << 61,
       "refused: its a array outside"},
      {"not a multiple of 8",
       {{"offset", kPayload + 4}, {"count", 1}},
       four,
       1,
       "refused: its a array outside"},
      {"on the header",
       {{"offset", kPayload - 8}, {"count", 1}},
       four,
       1,
       "refused: its a array on header"},
      {"another count",
       {{"offset", kPayload}, {"count", 4}},
       four,
       3,
       "refused: its a array holds 4 values, not 3"},
      {"no count", {{"offset", kPayload}}, four, 4, "refused: the a array has no offset or count"},
      {"a negative offset",
       {{"offset", -8}, {"count", 1}},
       four,
       1,
       "refused: the a array has no offset or count"},
      {"no such array", nullptr, four, 4, "refused: no a array"},
      {"+inf",
       {{"offset", kPayload}, {"count", 2}},
       Doubles({0, kInf}),
       2,
       "refused: its a array holds a non-finite value"},
      {"-inf",
       {{"offset", kPayload}, {"count", 1}},
       Doubles({-kInf}),
       1,
       "refused: its a array holds a non-finite value"},
      {"NaN",
       {{"offset", kPayload}, {"count", 1}},
       Doubles({kNaN}),
       1,
       "refused: its a array holds a non-finite value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json arrays = Json::object();
    if (!c.array.is_null()) arrays["a"] = c.array;
    const std::string bytes = Frame(Header({{"arrays", arrays}}), c.payload);
    auto reader = Reader::Open(bytes, kWording);
    ASSERT_TRUE(reader) << reader.error();
    // Open and Arrays must accept every case here, bad offsets included: a single entry is checked
    // when Array reads it.
    auto layout = reader->Arrays();
    ASSERT_TRUE(layout) << layout.error();
    auto got = reader->Array(**layout, "a", c.want);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      // From file offset to payload index: 224 - 216 = 8. Done only on success, as some refused
      // cases have no offset to read.
      const std::size_t from = c.array["offset"].get<std::size_t>() - kPayload;
      EXPECT_EQ(Doubles(*got), c.payload.substr(from, 8 * c.want));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // A header that does not end on a multiple of 8: the aligned offset
  // before its end lies on it.
  const std::string unaligned =
      Frame(Header({{"arrays", {{"a", {{"offset", kPayload}, {"count", 1}}}}}}),
            std::string(8, '\0'), kHeader + 1);
  // This header ends at 217, so offset 216 is aligned yet still holds its last byte.
  auto reader = Reader::Open(unaligned, kWording);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->Array(**reader->Arrays(), "a", 1).error(), "refused: its a array on header");
  EXPECT_EQ(Reader::Open(Frame(Header(), ""), kWording)->Arrays().error(),
            "refused: no arrays in its header");
}

TEST(Reader, ReadsTheVocabularyAsLinesOfTerms) {
  // Gets the term's index, from 0, and its text. The reader puts its prefix before the returned
  // error: in "x\ny\nz\n" the result is "refused: term 1 is y".
  const auto notY = [](std::size_t t, std::string_view term) -> std::expected<void, std::string> {
    if (term == "y") return std::unexpected("term " + std::to_string(t) + " is y");
    return {};
  };
  // A line feed ends a term rather than separating two, so "\n" is one empty term and zero bytes
  // are none. Unlike an array, the vocabulary may start at any byte, as the case at kPayload + 1
  // shows. A missing offset is reported as outside, where an array has a message of its own.
  const struct {
    const char* name;
    Json vocabulary;
    std::string payload;
    uint64_t count;
    bool check;
    std::vector<std::string_view> terms;
    std::string error;
  } cases[] = {
      {"two terms", {{"offset", kPayload}, {"bytes", 5}}, "ab\nc\n", 2, false, {"ab", "c"}, ""},
      {"ending at the checksum",
       {{"offset", kPayload + 1}, {"bytes", 2}},
       "ab\n",
       1,
       false,
       {"b"},
       ""},
      {"an empty term", {{"offset", kPayload}, {"bytes", 1}}, "\n", 1, false, {""}, ""},
      {"no terms", {{"offset", kPayload}, {"bytes", 0}}, "", 0, false, {}, ""},
      {"the last without a line feed",
       {{"offset", kPayload}, {"bytes", 4}},
       "ab\nc",
       2,
       false,
       {},
       "refused: its vocabulary's last term has no line feed"},
      {"fewer terms",
       {{"offset", kPayload}, {"bytes", 5}},
       "ab\nc\n",
       3,
       false,
       {},
       "refused: its vocabulary holds 2 terms, not 3"},
      {"more terms",
       {{"offset", kPayload}, {"bytes", 5}},
       "ab\nc\n",
       1,
       false,
       {},
       "refused: its vocabulary holds 2 terms, not 1"},
      {"a term the kind refuses",
       {{"offset", kPayload}, {"bytes", 6}},
       "x\ny\nz\n",
       3,
       true,
       {},
       "refused: term 1 is y"},
      {"past the end",
       {{"offset", kPayload}, {"bytes", 6}},
       "ab\nc\n",
       2,
       false,
       {},
       "refused: its vocabulary outside"},
      {"on the header",
       {{"offset", kPayload - 1}, {"bytes", 1}},
       "\n",
       0,
       false,
       {},
       "refused: its vocabulary on header"},
      {"no offset", {{"bytes", 1}}, "\n", 1, false, {}, "refused: its vocabulary outside"},
      {"none", nullptr, "", 0, false, {}, "refused: no vocabulary in its header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json header = Header();
    if (!c.vocabulary.is_null()) header["vocabulary"] = c.vocabulary;
    const std::string bytes = Frame(header, c.payload);
    auto reader = Reader::Open(bytes, kWording);
    ASSERT_TRUE(reader) << reader.error();
    // Without a callback, no term is refused for its content.
    auto got = c.check ? reader->Vocabulary(c.count, notY) : reader->Vocabulary(c.count);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.terms);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(Reader, ReadsTheProvenanceAndRefusesMissingLabels) {
  const Json labels = {{"count", 4}, {"mean", 0.25}, {"majority", 0}, {"largest_abs", 1}};
  const struct {
    const char* name;
    Json edit;
    std::string error;
  } cases[] = {
      {"complete", Json::object(), ""},
      {"no labels", {{"labels", nullptr}}, "refused: no labels in its header"},
      {"no mean",
       {{"labels", {{"count", 4}, {"majority", 0}, {"largest_abs", 1}}}},
       "refused: no labels.mean in its header"},
      {"a text majority",
       {{"labels", {{"count", 4}, {"mean", 0.25}, {"majority", "0"}, {"largest_abs", 1}}}},
       "refused: no labels.majority in its header"},
      {"a negative count",
       {{"labels", {{"count", -4}, {"mean", 0.25}, {"majority", 0}, {"largest_abs", 1}}}},
       "refused: no count in its header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json header = Header({{"training_file", "data/t.csv"},
                          {"training_file_sha256", std::string(64, 'a')},
                          {"labels", labels}});
    // The update replaces "labels" as a whole rather than merging into it, so a field left out of
    // the edit is really absent.
    header.update(c.edit);
    // An update cannot remove a key, so null in the table stands for removal.
    if (header["labels"].is_null()) header.erase("labels");
    const std::string bytes = Frame(header, "", 400);
    auto reader = Reader::Open(bytes, kWording);
    ASSERT_TRUE(reader) << reader.error();
    // 7 differs from the 4 labels, to show that `documents` is the argument and not the header's
    // count.
    auto got = reader->ReadProvenance(7);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->documents, 7);
      EXPECT_EQ(got->trainingFile, "data/t.csv");
      EXPECT_EQ(got->trainingFileSha256, std::string(64, 'a'));
      EXPECT_EQ(got->labels.count, 4);
      EXPECT_EQ(got->labels.mean, 0.25);
      EXPECT_EQ(got->labels.majority, 0);
      EXPECT_EQ(got->labels.largestAbs, 1);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// What the kind dispatch looks at: the header, whatever the checksum.
TEST(PeekHeader, ReadsTheHeaderOfAnyFrame) {
  std::string bytes = Frame(Header({{"kind", "terms"}}), "");
  // Spoils only the digest's last byte; the header stays readable.
  bytes.back() ^= 1;
  EXPECT_FALSE(ChecksumMatches(bytes));
  const auto header = PeekHeader(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)["kind"], "terms");
  // The checks that remain without the checksum: the 48-byte minimum, a header that is an object,
  // and the magic.
  EXPECT_FALSE(PeekHeader(bytes.substr(0, 47)));
  EXPECT_FALSE(PeekHeader(Frame(Json::array(), "")));
  EXPECT_FALSE(PeekHeader("TRCMODEX" + bytes.substr(8)));
}

}  // namespace
}  // namespace modelfile

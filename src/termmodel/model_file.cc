/*
 * Writes a terms model to one self-describing block of bytes and rebuilds it from them. The block
 * is a magic word, the header's length, a JSON header, zero padding to a multiple of 8, the arrays
 * of doubles, the vocabulary as lines of text, and a SHA-256 digest of all that precedes it. The
 * header gives the offset and size of the arrays and the vocabulary, so the encoder must settle
 * its length before writing. The decoder checks the digest first, then the header's fields, then
 * the regions, and hands the parts to the vocabulary and the model to build. A failure comes back
 * as a message.
 */
#include "termmodel/model_file.h"

#include <bit>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "pdfcmp/lsi_pipeline.h"

namespace termmodel {
namespace {

constexpr std::string_view kMagic = "TRCMODEL";
constexpr std::string_view kFormat = "result_classifier model";
constexpr std::size_t kDigest = 32;
// The magic takes 8 bytes and the length 8, so the header's text starts at byte 16.
constexpr std::size_t kPreamble = 16;  // magic and header length

// Writes the lowest byte first whatever the host's byte order: 258 becomes 2, 1 and six zeros.
void AppendLittleEndian(std::string& out, uint64_t v) {
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
}

// Eight bytes must be readable at p. The cast to unsigned char matters: a negative char would be
// sign-extended and overwrite the higher bytes already gathered.
uint64_t ReadLittleEndian(const char* p) {
  uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(p[b]);
  return v;
}

// Turns the hexadecimal digest into 32 raw bytes, two digits at a time, so "ff" becomes the byte
// 255.
std::string DigestBytes(std::string_view bytes) {
  const std::string hex = scoring::Sha256Hex(bytes);
  std::string out;
  for (std::size_t i = 0; i < kDigest; ++i) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)));
  }
  return out;
}

std::string Refused(const std::string& why) {
  return "not a result_classifier terms model file: " + why;
}

using Json = nlohmann::json;

// Gives null for a missing name, so callers can test presence and type together. The pointer
// refers into the object and is good only while that lives unchanged.
const Json* Field(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The parser keeps integers without a sign as unsigned, so -1 and 3.0 are refused along with a
// missing field.
std::expected<uint64_t, std::string> Count(const Json& object, const char* name) {
  const Json* v = Field(object, name);
  if (v == nullptr || !v->is_number_unsigned()) {
    return std::unexpected(Refused(std::string("no ") + name + " in its header"));
  }
  return v->get<uint64_t>();
}

}  // namespace

std::string EncodeModelFile(const TermModel& model, const scoring::Provenance& provenance) {
  const termfeatures::Vocabulary& v = model.vocabulary();
  std::string vocabulary;
  // One term per line, in the vocabulary's order. The decoder takes the first lines as words and
  // the rest as pairs, so this order is part of the format.
  for (int64_t t = 0; t < v.size(); ++t) {
    vocabulary += v.Term(t);
    vocabulary += '\n';
  }
  // The layout loop and the writing loop both walk this list, so its order is the order of the
  // arrays in the file.
  const std::vector<std::pair<const char*, const std::vector<double>*>> arrays = {
      {"idf", &v.idf()},
      {"theta", &model.theta()},
      {"basis", &model.basis()},
      {"sigma", &model.sigma()}};
  // The offsets depend on the header's length and it on their digits: lay
  // out until the length stops changing.
  std::string text;
  // The first pass assumes an empty header and puts idf at 16. If that text comes out 900 bytes
  // long, the next pass starts from 916, rounded up to 920, and the extra digits may lengthen the
  // text again.
  for (std::size_t headerBytes = 0;;) {
    std::size_t at = kPreamble + headerBytes;
    at += (8 - at % 8) % 8;
    // The ordered JSON type keeps the keys in the order given here. The stop words are stored
    // because the decoder refuses a file whose list differs from its own.
    nlohmann::ordered_json header = {
        {"format", kFormat},
        {"version", scoring::kModelFileVersion},
        {"kind", kModelKind},
        {"terms", v.size()},
        {"words", v.words()},
        {"pairs", v.pairs()},
        {"documents", provenance.documents},
        {"ngrams", v.ngrams()},
        {"normalise", v.normalise()},
        {"components", model.components()},
        {"lambda", model.lambda()},
        {"training_file", provenance.trainingFile},
        {"training_file_sha256", provenance.trainingFileSha256},
        {"labels",
         {{"count", provenance.labels.count},
          {"mean", provenance.labels.mean},
          {"majority", provenance.labels.majority},
          {"largest_abs", provenance.labels.largestAbs}}},
        {"stop_words",
         std::vector<std::string>(pdfcmp::StopWordList.begin(), pdfcmp::StopWordList.end())}};
    nlohmann::ordered_json layout;
    for (const auto& [name, values] : arrays) {
      layout[name] = {{"offset", at}, {"count", values->size()}};
      at += 8 * values->size();
    }
    header["arrays"] = layout;
    // The vocabulary comes after the arrays because its length need not be a multiple of 8;
    // anywhere earlier it could misalign them.
    header["vocabulary"] = {{"offset", at}, {"bytes", vocabulary.size()}};
    text = header.dump();
    // Stops only when the offsets were computed from the length the text really has; otherwise
    // they would point to the wrong bytes.
    if (text.size() == headerBytes) break;
    headerBytes = text.size();
  }
  std::string out(kMagic);
  AppendLittleEndian(out, text.size());
  // The zeros added after the text bring the size to the same multiple of 8 that the layout
  // rounded up to, so the first array lands on its recorded offset.
  out += text;
  while (out.size() % 8 != 0) out.push_back('\0');
  for (const auto& [name, values] : arrays) {
    // Stores the bits of the double themselves, so a value is read back exactly, with no rounding
    // through decimal text.
    for (const double x : *values) AppendLittleEndian(out, std::bit_cast<uint64_t>(x));
  }
  out += vocabulary;
  // The digest is computed before it is appended, so it covers everything from the magic to the
  // vocabulary's end but not itself.
  out += DigestBytes(out);
  return out;
}

std::expected<DecodedModel, std::string> DecodeModelFile(std::string_view bytes) {
  // Requiring 48 bytes first keeps the subtractions and the fixed-position reads below inside the
  // input.
  if (bytes.size() < kPreamble + kDigest || bytes.substr(0, kMagic.size()) != kMagic) {
    return std::unexpected(Refused("it does not start with \"TRCMODEL\""));
  }
  const std::string_view body = bytes.substr(0, bytes.size() - kDigest);
  // Checked before the header is parsed, so accidental damage is reported as such and not as some
  // odd field.
  if (DigestBytes(body) != bytes.substr(body.size())) {
    return std::unexpected(
        Refused("its checksum does not match (the file is damaged or truncated)"));
  }
  const uint64_t headerBytes = ReadLittleEndian(bytes.data() + kMagic.size());
  // The claimed length is compared with the room left; adding it to the preamble first could wrap
  // around for a huge value.
  if (headerBytes > body.size() - kPreamble) {
    return std::unexpected(Refused("its header runs past the end"));
  }
  const std::size_t headerEnd = kPreamble + headerBytes;
  // With exceptions turned off, a syntax error gives a discarded value, which the next test
  // catches.
  const Json header = Json::parse(body.substr(kPreamble, headerBytes), nullptr, false);
  if (header.is_discarded() || !header.is_object()) {
    return std::unexpected(Refused("its header is not a JSON object"));
  }
  const Json* format = Field(header, "format");
  if (format == nullptr || !format->is_string() || *format != kFormat) {
    return std::unexpected(Refused("its header names another format"));
  }
  // Tested before the sizes and arrays, so a file of another version gets a message naming both
  // versions and not a complaint about its contents. A missing version is shown as "?".
  const Json* version = Field(header, "version");
  if (version == nullptr || !version->is_number_integer() ||
      *version != scoring::kModelFileVersion) {
    return std::unexpected(
        "the model file has format version " + (version ? version->dump() : std::string("?")) +
        "; this command reads version " + std::to_string(scoring::kModelFileVersion));
  }
  const Json* kind = Field(header, "kind");
  if (kind == nullptr || !kind->is_string() || *kind != kModelKind) {
    return std::unexpected(Refused("its kind is not \"terms\""));
  }
  uint64_t sizes[5];
  const char* sizeNames[5] = {"terms", "words", "pairs", "components", "documents"};
  for (int i = 0; i < 5; ++i) {
    auto c = Count(header, sizeNames[i]);
    if (!c) return std::unexpected(c.error());
    sizes[i] = *c;
  }
  // The names follow the order of sizeNames, so the two lists must be changed together.
  const auto [m, words, pairs, k, documents] = sizes;
  // A term takes at least its line feed, so there cannot be more terms than bytes. With k at most
  // 4096, this also keeps m * k small enough not to overflow for any input that fits in memory.
  if (m > body.size() || words + pairs != m || k > 4096) {
    return std::unexpected(Refused("its sizes are out of range"));
  }
  const Json* ngrams = Field(header, "ngrams");
  const Json* normalise = Field(header, "normalise");
  const Json* lambda = Field(header, "lambda");
  if (ngrams == nullptr || !ngrams->is_number_integer() || normalise == nullptr ||
      !normalise->is_boolean() || lambda == nullptr || !lambda->is_number()) {
    return std::unexpected(Refused("no ngrams, normalise or lambda in its header"));
  }
  // Words and order must both match the list built into this program. The sizes are compared first
  // because std::equal reads the second list as far as the first one goes.
  const Json* stopWords = Field(header, "stop_words");
  if (stopWords == nullptr || !stopWords->is_array() ||
      stopWords->size() != pdfcmp::StopWordList.size() ||
      !std::equal(stopWords->begin(), stopWords->end(), pdfcmp::StopWordList.begin(),
                  [](const Json& a, std::string_view b) {
                    return a.is_string() && a.get<std::string>() == b;
                  })) {
    return std::unexpected(Refused("it was made with another stop-word list"));
  }
  const Json* arrays = Field(header, "arrays");
  if (arrays == nullptr || !arrays->is_object()) {
    return std::unexpected(Refused("no arrays in its header"));
  }
  // A region [offset, offset + bytes) must lie after the header, inside the body.
  const auto inside = [&](uint64_t offset, uint64_t size) {
    return offset >= headerEnd && offset <= body.size() && size <= body.size() - offset;
  };
  // Reads one array of the header's layout and refuses it unless it holds exactly the number of
  // values the model's sizes call for.
  const auto readArray = [&](const char* name,
                             uint64_t want) -> std::expected<std::vector<double>, std::string> {
    const Json* a = Field(*arrays, name);
    if (a == nullptr || !a->is_object()) {
      return std::unexpected(Refused(std::string("no ") + name + " array"));
    }
    auto offset = Count(*a, "offset");
    auto n = Count(*a, "count");
    if (!offset || !n) {
      return std::unexpected(Refused(std::string("the ") + name + " array has no offset or count"));
    }
    if (*n != want) {
      return std::unexpected(Refused(std::string("its ") + name + " array holds " +
                                     std::to_string(*n) + " values, not " + std::to_string(want)));
    }
    // The count is limited before it is multiplied by 8, so the product cannot overflow; the
    // values are allocated only after this test.
    if (*offset % 8 != 0 || *n > body.size() / 8 || !inside(*offset, 8 * *n)) {
      return std::unexpected(
          Refused(std::string("its ") + name + " array lies outside the file or on its header"));
    }
    std::vector<double> values(*n);
    for (uint64_t i = 0; i < *n; ++i) {
      values[i] = std::bit_cast<double>(ReadLittleEndian(body.data() + *offset + 8 * i));
      // Any 64 bits form some double, so NaN and infinity must be turned away explicitly.
      if (!std::isfinite(values[i])) {
        return std::unexpected(
            Refused(std::string("its ") + name + " array holds a non-finite value"));
      }
    }
    return values;
  };
  auto idf = readArray("idf", m);
  if (!idf) return std::unexpected(idf.error());
  // With 1000 terms and no components, theta holds 1001 values and the basis and sigma none. With
  // 50 components, theta holds 51, the basis 50000 and sigma 50.
  auto theta = readArray("theta", (k == 0 ? m : k) + 1);
  if (!theta) return std::unexpected(theta.error());
  auto basis = readArray("basis", k == 0 ? 0 : m * k);
  if (!basis) return std::unexpected(basis.error());
  auto sigma = readArray("sigma", k);
  if (!sigma) return std::unexpected(sigma.error());

  const Json* vocabulary = Field(header, "vocabulary");
  if (vocabulary == nullptr || !vocabulary->is_object()) {
    return std::unexpected(Refused("no vocabulary in its header"));
  }
  auto at = Count(*vocabulary, "offset");
  auto size = Count(*vocabulary, "bytes");
  if (!at || !size || !inside(*at, *size)) {
    return std::unexpected(Refused("its vocabulary lies outside the file or on its header"));
  }
  const std::string_view text = body.substr(*at, *size);
  std::vector<std::string_view> wordList;
  std::vector<std::pair<uint32_t, uint32_t>> pairList;
  std::vector<std::string_view> pairText;
  // The last term needs its line feed too; text without one is refused and not taken as a
  // shortened term. An empty text gives no terms.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) {
      return std::unexpected(Refused("its vocabulary's last term has no line feed"));
    }
    (wordList.size() < words ? wordList : pairText).push_back(text.substr(i, end - i));
    i = end + 1;
  }
  // This must come before the idf values are split below: it ensures that the words do not
  // outnumber the idf array's m entries.
  if (wordList.size() + pairText.size() != m) {
    return std::unexpected(Refused("its vocabulary holds " +
                                   std::to_string(wordList.size() + pairText.size()) +
                                   " terms, not " + std::to_string(m)));
  }
  // The words alone first, to find the pairs' words.
  auto v = termfeatures::Vocabulary::FromParts(
      wordList, {}, std::vector<double>(idf->begin(), idf->begin() + wordList.size()),
      static_cast<int64_t>(documents), 1, normalise->get<bool>());
  if (!v) return std::unexpected(Refused("its vocabulary: " + v.error()));
  // The file spells pairs out as text, so both halves are looked up to recover their word numbers.
  // A missing separator or an unknown half gives a negative index, and the file is refused.
  for (std::size_t p = 0; p < pairText.size(); ++p) {
    const std::string_view pair = pairText[p];
    const std::size_t space = pair.find(termfeatures::kPairSeparator);
    const int64_t a = space == std::string_view::npos ? -1 : v->IndexOfWord(pair.substr(0, space));
    const int64_t b = space == std::string_view::npos ? -1 : v->IndexOfWord(pair.substr(space + 1));
    if (a < 0 || b < 0) {
      return std::unexpected(
          Refused("its vocabulary: pair " + std::to_string(p) + " is not two known words"));
    }
    pairList.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  }
  // Builds the complete vocabulary in place of the words-only one. The idf array can be moved now,
  // because the first build took a copy of its leading part.
  v = termfeatures::Vocabulary::FromParts(
      wordList, pairList, std::move(*idf), static_cast<int64_t>(documents),
      static_cast<int>(ngrams->get<int64_t>()), normalise->get<bool>());
  if (!v) return std::unexpected(Refused("its vocabulary: " + v.error()));
  auto model = TermModel::FromParts(std::move(*v), static_cast<int64_t>(k), std::move(*theta),
                                    std::move(*basis), std::move(*sigma), lambda->get<double>());
  // The model's own checks may still refuse the parts; their message is passed on behind the usual
  // opening words.
  if (!model) return std::unexpected(Refused(model.error()));

  scoring::Provenance provenance;
  provenance.documents = static_cast<int64_t>(documents);
  // The training file's name and digest are optional: if one is missing or not a string, the field
  // keeps its default. The labels' figures below are required.
  if (const Json* f = Field(header, "training_file"); f != nullptr && f->is_string()) {
    provenance.trainingFile = f->get<std::string>();
  }
  if (const Json* f = Field(header, "training_file_sha256"); f != nullptr && f->is_string()) {
    provenance.trainingFileSha256 = f->get<std::string>();
  }
  const Json* labels = Field(header, "labels");
  if (labels == nullptr || !labels->is_object()) {
    return std::unexpected(Refused("no labels in its header"));
  }
  // Pairs each name with the field it fills, so the three figures share one check. The pointers
  // refer to the local provenance, which must not be moved until the loop is done.
  for (const auto& [name, target] :
       {std::pair<const char*, double*>{"mean", &provenance.labels.mean},
        {"majority", &provenance.labels.majority},
        {"largest_abs", &provenance.labels.largestAbs}}) {
    const Json* f = Field(*labels, name);
    if (f == nullptr || !f->is_number()) {
      return std::unexpected(Refused(std::string("no labels.") + name + " in its header"));
    }
    *target = f->get<double>();
  }
  // The count is read apart from the other figures because it must be an unsigned integer, while
  // they may be any number.
  auto labelCount = Count(*labels, "count");
  if (!labelCount) return std::unexpected(labelCount.error());
  provenance.labels.count = static_cast<int64_t>(*labelCount);
  return DecodedModel{std::move(*model), std::move(provenance)};
}

}  // namespace termmodel

/*
 * Writes a fitted model as one string of bytes and reads it back. The layout is the magic, the
 * header's length, a JSON header, zero padding to a multiple of 8, four arrays of doubles, the
 * vocabulary, and a SHA-256 of all that precedes it. EncodeModelFile and DecodeModelFile must
 * agree on this order, and share PutU64's byte order through GetU64. Decoding checks the digest
 * before it parses the header, checks sizes and offsets before reading through them, and returns
 * the reason for a refusal as text.
 */
#include "scoring/model_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "pdfcmp/lsi_pipeline.h"
#include "unicode/utf8.h"

namespace scoring {
namespace {

constexpr std::string_view kMagic = "TRCMODEL";
constexpr std::string_view kFormat = "result_classifier model";
constexpr std::size_t kDigest = 32;

// Lowest byte first, whatever the machine's own order: 258 becomes 2, 1 and six zeros.
void PutU64(std::string& out, uint64_t v) {
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
}

uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  // The cast stops a byte of 128 or more from being sign-extended over the bits already gathered.
  for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(p[b]);
  return v;
}

void PadTo8(std::string& out) {
  while (out.size() % 8 != 0) out.push_back('\0');
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const int length = unicode::DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + i,
                                           text.size() - i, cp);
    // A length of 0 marks malformed bytes; leaving here also keeps the loop from standing still.
    // Empty text passes.
    if (length == 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

std::string Refused(const std::string& why) { return "not a result_classifier model file: " + why; }

}  // namespace

// Returns the raw digest bytes, not text; Sha256Hex gives the readable form.
std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string Sha256Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : Sha256(bytes)) {
    // Without the cast a negative char would index outside kHex. The byte 0x2f gives '2', then
    // 'f'.
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

std::string EncodeModelFile(const FoldingModel& model, const Provenance& provenance) {
  const int64_t m = model.vocabularySize();
  const int64_t k = model.components();
  // Each term ends in a line feed, the last one too, and DecodeModelFile splits there, so a term
  // must not contain one.
  std::string vocabulary;
  for (int64_t t = 0; t < m; ++t) {
    vocabulary.append(model.vocabulary().Term(t));
    vocabulary += '\n';
  }
  // The arrays' offsets depend on the header's length, which depends on the
  // offsets' digits: lay out until the length stops changing.
  nlohmann::ordered_json header;
  std::size_t headerBytes = 0;
  std::string text;
  for (;;) {
    // 16 is the magic plus the length field. A header of 5001 bytes ends at 5017, so the arrays
    // start at 5024, which is also where PadTo8 brings out below.
    std::size_t at = 16 + headerBytes;
    at += (8 - at % 8) % 8;
    // Each call claims the next stretch of the file, so the calls must follow the order in which
    // the arrays are written below. With 1000 terms, 5 components and a start at 5024, idf is at
    // 5024, basis at 13024, sigma at 53024, theta at 53064 and the vocabulary at 53112.
    auto array = [&](std::size_t count) {
      nlohmann::ordered_json a = {{"offset", at}, {"count", count}};
      at += 8 * count;
      return a;
    };
    header = {{"format", kFormat},
              {"version", kModelFileVersion},
              {"terms", m},
              {"documents", provenance.documents},
              {"components", k},
              {"training_file", provenance.trainingFile},
              {"training_file_sha256", provenance.trainingFileSha256},
              {"labels",
               {{"count", provenance.labels.count},
                {"mean", provenance.labels.mean},
                {"majority", provenance.labels.majority},
                {"largest_abs", provenance.labels.largestAbs}}},
              {"stop_words",
               std::vector<std::string>(pdfcmp::StopWordList.begin(), pdfcmp::StopWordList.end())}};
    nlohmann::ordered_json arrays;
    arrays["idf"] = array(static_cast<std::size_t>(m));
    arrays["basis"] = array(static_cast<std::size_t>(m * k));
    arrays["sigma"] = array(static_cast<std::size_t>(k));
    arrays["theta"] = array(static_cast<std::size_t>(k + 1));
    header["arrays"] = arrays;
    header["vocabulary"] = {{"offset", at}, {"bytes", vocabulary.size()}};
    text = header.dump();
    // A larger guess never shortens the header, so the length settles. The loop ends only when
    // text was built from offsets that fit its own length.
    if (text.size() == headerBytes) break;
    headerBytes = text.size();
  }
  std::string out(kMagic);
  PutU64(out, text.size());
  out += text;
  PadTo8(out);
  for (const auto* values :
       {&model.idf(), &model.basis(), &model.singularValues(), &model.parameters()}) {
    for (const double v : *values) PutU64(out, std::bit_cast<uint64_t>(v));
  }
  out += vocabulary;
  // The digest covers everything written so far, so it has to be the last thing appended.
  out += Sha256(out);
  return out;
}

std::expected<DecodedModel, std::string> DecodeModelFile(std::string_view bytes) {
  // The least length is 48 bytes: magic, header length and digest. The subtractions below rely on
  // it, as body then holds at least 16 bytes.
  if (bytes.size() < kMagic.size() + 8 + kDigest || bytes.substr(0, kMagic.size()) != kMagic) {
    return std::unexpected(Refused("it does not start with \"TRCMODEL\""));
  }
  const std::string_view body = bytes.substr(0, bytes.size() - kDigest);
  if (bytes.substr(body.size()) != Sha256(body)) {
    return std::unexpected(
        Refused("its checksum does not match (the file is damaged or truncated)"));
  }
  const uint64_t headerBytes = GetU64(bytes.data() + 8);
  if (headerBytes > body.size() - 16)
    return std::unexpected(Refused("its header runs past the end"));
  // The false turns exceptions off, so malformed JSON comes back as a discarded value.
  const nlohmann::json header = nlohmann::json::parse(body.substr(16, headerBytes), nullptr, false);
  if (header.is_discarded() || !header.is_object())
    return std::unexpected(Refused("its header is not a JSON object"));
  // The result points into header, and is null when the name is absent.
  auto field = [&](const nlohmann::json& object, const char* name) -> const nlohmann::json* {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  };
  const auto* format = field(header, "format");
  const auto* version = field(header, "version");
  if (format == nullptr || !format->is_string() || *format != kFormat) {
    return std::unexpected(Refused("its header names another format"));
  }
  // Tested before the fields below, so that a file of another version is reported as such and not
  // as lacking a field.
  if (version == nullptr || !version->is_number_integer() || *version != kModelFileVersion) {
    return std::unexpected("the model file has format version " +
                           (version ? version->dump() : std::string("?")) +
                           "; this command reads version " + std::to_string(kModelFileVersion));
  }
  auto count = [&](const nlohmann::json& object,
                   const char* name) -> std::expected<uint64_t, std::string> {
    const auto* v = field(object, name);
    // Negative numbers, fractions and strings are refused here as well, under the same message.
    if (v == nullptr || !v->is_number_unsigned())
      return std::unexpected(Refused(std::string("no ") + name + " in its header"));
    return v->get<uint64_t>();
  };
  auto m = count(header, "terms");
  auto k = count(header, "components");
  auto documents = count(header, "documents");
  if (!m) return std::unexpected(m.error());
  if (!k) return std::unexpected(k.error());
  if (!documents) return std::unexpected(documents.error());
  if (*documents == 0) return std::unexpected(Refused("it was made from no document"));
  const auto* stopWords = field(header, "stop_words");
  // The words are compared in order, duplicates included; testing the size first keeps std::equal
  // from running past StopWordList. Words counted with another list would not fit the counts the
  // model was made from.
  if (stopWords == nullptr || !stopWords->is_array() ||
      stopWords->size() != pdfcmp::StopWordList.size() ||
      !std::equal(stopWords->begin(), stopWords->end(), pdfcmp::StopWordList.begin(),
                  [](const nlohmann::json& a, std::string_view b) {
                    return a.is_string() && a.get<std::string>() == b;
                  })) {
    return std::unexpected(Refused("it was made with another stop-word list"));
  }
  const auto* arrays = field(header, "arrays");
  if (arrays == nullptr || !arrays->is_object())
    return std::unexpected(Refused("no arrays in its header"));
  const uint64_t headerEnd = 16 + headerBytes;
  auto readArray = [&](const char* name,
                       uint64_t want) -> std::expected<std::vector<double>, std::string> {
    const auto* a = field(*arrays, name);
    if (a == nullptr || !a->is_object())
      return std::unexpected(Refused(std::string("no ") + name + " array"));
    auto offset = count(*a, "offset");
    auto n = count(*a, "count");
    if (!offset || !n)
      return std::unexpected(Refused(std::string("the ") + name + " array has no offset or count"));
    if (*n != want) {
      return std::unexpected(Refused(std::string("its ") + name + " array holds " +
                                     std::to_string(*n) + " values, not " + std::to_string(want)));
    }
    // Dividing the room left avoids an overflow in 8 * count: in a body of 100 bytes, offset 80
    // leaves room for 2 values, so a count of 3 is refused. It also bounds the allocation below by
    // the file's size.
    if (*offset % 8 != 0 || *offset > body.size() || *n > (body.size() - *offset) / 8) {
      return std::unexpected(Refused(std::string("its ") + name + " array lies outside the file"));
    }
    if (*offset < headerEnd) {
      return std::unexpected(Refused(std::string("its ") + name + " array overlaps the header"));
    }
    std::vector<double> values(*n);
    for (uint64_t i = 0; i < *n; ++i) {
      values[i] = std::bit_cast<double>(GetU64(body.data() + *offset + 8 * i));
      // A NaN would also slip through the w < 0 test on idf below.
      if (!std::isfinite(values[i]))
        return std::unexpected(
            Refused(std::string("its ") + name + " array holds a non-finite value"));
    }
    return values;
  };
  // Each term takes at least one byte, so there cannot be more terms than bytes. The two bounds
  // also keep m * k from wrapping round to a small count.
  if (*m > body.size() || *k > 1024) return std::unexpected(Refused("its sizes are out of range"));
  auto idf = readArray("idf", *m);
  if (!idf) return std::unexpected(idf.error());
  if (std::any_of(idf->begin(), idf->end(), [](double w) { return w < 0; }))
    return std::unexpected(Refused("its idf array holds a negative weight"));
  auto basis = readArray("basis", *m * *k);
  if (!basis) return std::unexpected(basis.error());
  auto sigma = readArray("sigma", *k);
  if (!sigma) return std::unexpected(sigma.error());
  auto theta = readArray("theta", *k + 1);
  if (!theta) return std::unexpected(theta.error());

  const auto* vocabulary = field(header, "vocabulary");
  if (vocabulary == nullptr || !vocabulary->is_object())
    return std::unexpected(Refused("no vocabulary in its header"));
  auto vocabularyOffset = count(*vocabulary, "offset");
  auto vocabularyBytes = count(*vocabulary, "bytes");
  // Offset and length are bounded separately, so their sum cannot overflow. The vocabulary is
  // plain bytes and needs no multiple of 8.
  if (!vocabularyOffset || !vocabularyBytes || *vocabularyOffset > body.size() ||
      *vocabularyBytes > body.size() - *vocabularyOffset) {
    return std::unexpected(Refused("its vocabulary lies outside the file"));
  }
  if (*vocabularyOffset < headerEnd)
    return std::unexpected(Refused("its vocabulary overlaps the header"));
  const std::string_view words = body.substr(*vocabularyOffset, *vocabularyBytes);
  std::vector<std::string_view> terms;
  // The terms are views into bytes, which must stay alive while they are used, and they keep the
  // file's order, the ascending t of EncodeModelFile. "a\nb\n" gives a and b; an empty stretch
  // gives no term.
  for (std::size_t at = 0; at < words.size();) {
    const std::size_t end = words.find('\n', at);
    if (end == std::string_view::npos)
      return std::unexpected(Refused("its vocabulary's last term has no line feed"));
    terms.push_back(words.substr(at, end - at));
    if (!IsUtf8(terms.back())) {
      return std::unexpected(
          Refused("its vocabulary's term " + std::to_string(terms.size() - 1) + " is not UTF-8"));
    }
    at = end + 1;
  }
  if (terms.size() != *m) {
    return std::unexpected(Refused("its vocabulary holds " + std::to_string(terms.size()) +
                                   " terms, not " + std::to_string(*m)));
  }
  lsi::TermCounter counter = pdfcmp::MakeTermCounter();
  if (auto assigned = counter.AssignVocabulary(terms); !assigned) {
    return std::unexpected(Refused("its vocabulary: " + assigned.error()));
  }
  auto model = FoldingModel::FromParts(std::move(counter), std::move(*idf), std::move(*basis),
                                       std::move(*sigma), std::move(*theta));
  if (!model) return std::unexpected(Refused(model.error()));
  Provenance provenance;
  provenance.documents = static_cast<int64_t>(*documents);
  const auto* trainingFile = field(header, "training_file");
  const auto* sha = field(header, "training_file_sha256");
  // The training file's name and digest are optional: when absent or not strings, provenance keeps
  // its defaults. The label figures below are required.
  if (trainingFile != nullptr && trainingFile->is_string())
    provenance.trainingFile = trainingFile->get<std::string>();
  const auto* labels = field(header, "labels");
  if (labels == nullptr || !labels->is_object())
    return std::unexpected(Refused("no labels in its header"));
  for (const auto& [name, target] :
       {std::pair<const char*, double*>{"mean", &provenance.labels.mean},
        {"majority", &provenance.labels.majority},
        {"largest_abs", &provenance.labels.largestAbs}}) {
    const auto* v = field(*labels, name);
    // An integer will do here as well as a fraction; only the label count has to be unsigned.
    if (v == nullptr || !v->is_number())
      return std::unexpected(Refused(std::string("no labels.") + name + " in its header"));
    *target = v->get<double>();
  }
  auto labelCount = count(*labels, "count");
  if (!labelCount) return std::unexpected(labelCount.error());
  provenance.labels.count = static_cast<int64_t>(*labelCount);
  if (sha != nullptr && sha->is_string()) provenance.trainingFileSha256 = sha->get<std::string>();
  return DecodedModel{std::move(*model), std::move(provenance)};
}

}  // namespace scoring

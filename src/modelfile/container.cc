/*
 * Lays a model file out as one string and takes such a string apart again. Encode fixes the
 * offsets, writes the header, arrays and vocabulary, and ends with a hash of all of it.
 * Reader::Open checks the frame and keeps a view of the bytes before the hash; a decoder then asks
 * for the parts, whose offsets and sizes are checked against that view before any byte is read.
 * Arrays are returned as copies, but vocabulary terms point into the caller's bytes, which must
 * stay alive. Failures are returned as text.
 */
#include "modelfile/container.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "base/words/stop_words.h"

namespace modelfile {
namespace {

// Writes the lowest byte first whatever the machine's own byte order: 258 becomes 2, 1 and six
// zeros.
void PutU64(std::string& out, uint64_t v) {
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
}

// Takes the highest byte first and shifts it up. The cast matters where char is signed: a byte of
// 0x80 would otherwise widen to a negative number and set all the bits above it. Eight bytes must
// be readable at p, which need not be aligned.
uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(p[b]);
  return v;
}

// Must pass before HeaderLength or ChecksumMatches is called: the minimum of 16 + 32 = 48 bytes
// keeps their subtractions from wrapping below zero.
bool HasMagic(std::string_view bytes) {
  return bytes.size() >= kPreamble + kDigest && bytes.substr(0, kMagic.size()) == kMagic;
}

// The header's length, which must leave room for the checksum after it.
std::optional<uint64_t> HeaderLength(std::string_view bytes) {
  const uint64_t length = GetU64(bytes.data() + kMagic.size());
  // The known sizes are subtracted from the file's size, rather than added to length, because a
  // huge length could wrap round. In a file of 100 bytes the header may take up to 52.
  if (length > bytes.size() - kDigest - kPreamble) return std::nullopt;
  return length;
}

// With exceptions turned off, malformed JSON gives a discarded value, which callers have to test
// for.
nlohmann::json ParseHeader(std::string_view bytes, uint64_t length) {
  return nlohmann::json::parse(bytes.substr(kPreamble, length), nullptr, false);
}

}  // namespace

// The result is raw bytes and may contain zeros, so its length must come from the string and not
// from a terminator.
std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

namespace {

// Two digits per byte, high half first: 0xAF becomes "af". The casts keep a negative char from
// indexing before the table.
std::string ToHex(std::string_view digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : digest) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) { return ToHex(Sha256(bytes)); }

// Defined here so that the header needs no OpenSSL type. It owns the digest context and starts the
// hash on construction, so Add can follow at once.
struct Sha256Stream::Context {
  Context() : md(EVP_MD_CTX_new()) { EVP_DigestInit_ex(md, EVP_sha256(), nullptr); }
  ~Context() { EVP_MD_CTX_free(md); }
  EVP_MD_CTX* md;
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}
// Has to be defined where Context is complete, since unique_ptr deletes it here.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Add(std::string_view bytes) {
  EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256Stream::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_->md, digest, &size);
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string Encode(const nlohmann::ordered_json& fields, const Provenance& provenance,
                   std::span<const NamedArray> arrays, std::string_view vocabulary) {
  nlohmann::ordered_json header = {{"format", kFormat}, {"version", kVersion}};
  // Names in fields should differ from the frame's own keys: "format" or "version" here would
  // replace the value set above, and a name such as "labels" would itself be replaced below.
  for (const auto& [name, value] : fields.items()) header[name] = value;
  header["training_file"] = provenance.trainingFile;
  header["training_file_sha256"] = provenance.trainingFileSha256;
  header["labels"] = {{"count", provenance.labels.count},
                      {"mean", provenance.labels.mean},
                      {"majority", provenance.labels.majority},
                      {"largest_abs", provenance.labels.largestAbs}};
  header["stop_words"] =
      std::vector<std::string>(words::StopWordList.begin(), words::StopWordList.end());
  // The arrays' offsets depend on the header's length, which depends on the
  // offsets' digits: lay out until the length stops changing.
  std::string text;
  // Example with one array of one value: the first pass assumes an empty header and gives offsets
  // 16 and 24. If that text has 980 bytes, the next pass gives 1000 and 1008, four digits more in
  // all, so 984 bytes. The third pass starts at 16 + 984 = 1000, yields the same text and stops.
  for (std::size_t headerBytes = 0;;) {
    std::size_t at = kPreamble + headerBytes;
    // The outer remainder turns a padding of 8 into 0 when the position is already aligned: 21
    // moves to 24, and 24 stays.
    at += (8 - at % 8) % 8;
    nlohmann::ordered_json layout;
    for (const NamedArray& a : arrays) {
      layout[a.name] = {{"offset", at}, {"count", a.values->size()}};
      at += 8 * a.values->size();
    }
    header["arrays"] = layout;
    header["vocabulary"] = {{"offset", at}, {"bytes", vocabulary.size()}};
    text = header.dump();
    if (text.size() == headerBytes) break;
    headerBytes = text.size();
  }
  std::size_t values = 0;
  for (const NamedArray& a : arrays) values += a.values->size();
  std::string out;
  out.reserve(kPreamble + text.size() + 7 + 8 * values + vocabulary.size() + kDigest);
  out += kMagic;
  // The length leaves out the zero padding that follows, so a reader parses the JSON alone. As the
  // loop ended with a matching length, the padding stops exactly at the first offset in the
  // layout.
  PutU64(out, text.size());
  out += text;
  while (out.size() % 8 != 0) out.push_back('\0');
  for (const NamedArray& a : arrays) {
    // Stores the bit pattern, so a value is read back exactly, with no rounding through text.
    for (const double v : *a.values) PutU64(out, std::bit_cast<uint64_t>(v));
  }
  out += vocabulary;
  // The hash is computed before it is appended, so it covers everything except itself.
  out += Sha256(out);
  return out;
}

bool ChecksumMatches(std::string_view bytes) {
  const std::string_view body = bytes.substr(0, bytes.size() - kDigest);
  return bytes.substr(body.size()) == Sha256(body);
}

std::optional<nlohmann::json> PeekHeader(std::string_view bytes) {
  if (!HasMagic(bytes)) return std::nullopt;
  const std::optional<uint64_t> length = HeaderLength(bytes);
  if (!length) return std::nullopt;
  nlohmann::json header = ParseHeader(bytes, *length);
  if (header.is_discarded() || !header.is_object()) return std::nullopt;
  return header;
}

// The order of the checks decides the message: a file of another kind fails on the magic, a
// damaged one on the checksum, and only then is the header examined. The length is read even when
// a parsed header is passed in, because the end of the header is needed later.
std::expected<Reader, std::string> Reader::Open(std::string_view bytes, Wording wording,
                                                std::optional<nlohmann::json> peeked) {
  const auto refused = [&](const char* why) {
    return std::unexpected(std::string(wording.refused) + why);
  };
  if (!HasMagic(bytes)) return refused("it does not start with \"TRCMODEL\"");
  if (!ChecksumMatches(bytes))
    return refused("its checksum does not match (the file is damaged or truncated)");
  const std::optional<uint64_t> length = HeaderLength(bytes);
  if (!length) return refused("its header runs past the end");
  nlohmann::json header = peeked ? std::move(*peeked) : ParseHeader(bytes, *length);
  if (header.is_discarded() || !header.is_object())
    return refused("its header is not a JSON object");
  const nlohmann::json* format = Field(header, "format");
  if (format == nullptr || !format->is_string() || *format != kFormat)
    return refused("its header names another format");
  const nlohmann::json* version = Field(header, "version");
  if (version == nullptr || !version->is_number_integer() || *version != kVersion) {
    // Worded without the kind's refusal prefix, since this is a model file, only one of another
    // version.
    return std::unexpected("the model file has format version " +
                           (version ? version->dump() : std::string("?")) +
                           "; this command reads version " + std::to_string(kVersion));
  }
  return Reader(bytes.substr(0, bytes.size() - kDigest), std::move(header), kPreamble + *length,
                wording);
}

std::string Reader::Refused(const std::string& why) const {
  return std::string(wording_.refused) + why;
}

// The pointer refers into object and is valid only as long as that is.
const nlohmann::json* Reader::Field(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::expected<uint64_t, std::string> Reader::Count(const nlohmann::json& object,
                                                   const char* name) const {
  const nlohmann::json* v = Field(object, name);
  // The parser stores non-negative integers as unsigned, so -1 and 8.0 are both refused here.
  if (v == nullptr || !v->is_number_unsigned())
    return std::unexpected(Refused(std::string("no ") + name + " in its header"));
  return v->get<uint64_t>();
}

std::expected<void, std::string> Reader::CheckStopWords() const {
  // The sizes are compared first because std::equal is given no end for the second list and would
  // run past it. Order counts too: the same words in another order are refused.
  const nlohmann::json* stopWords = Field(header_, "stop_words");
  if (stopWords == nullptr || !stopWords->is_array() ||
      stopWords->size() != words::StopWordList.size() ||
      !std::equal(stopWords->begin(), stopWords->end(), words::StopWordList.begin(),
                  [](const nlohmann::json& a, std::string_view b) {
                    // The type is tested first because get would throw on an entry that is not a
                    // string.
                    return a.is_string() && a.get<std::string>() == b;
                  })) {
    return std::unexpected(Refused("it was made with another stop-word list"));
  }
  return {};
}

std::expected<const nlohmann::json*, std::string> Reader::Arrays() const {
  const nlohmann::json* arrays = Field(header_, "arrays");
  if (arrays == nullptr || !arrays->is_object())
    return std::unexpected(Refused("no arrays in its header"));
  return arrays;
}

std::expected<void, std::string> Reader::CheckRegion(uint64_t offset, uint64_t size,
                                                     const std::string& what) const {
  // Testing offset first keeps the subtraction from wrapping, and no sum of the two is formed that
  // could overflow. In a body of 100 bytes, offset 40 allows size 60 but not 61.
  if (offset > body_.size() || size > body_.size() - offset)
    return std::unexpected(Refused(what + std::string(wording_.outside)));
  if (offset < headerEnd_) return std::unexpected(Refused(what + std::string(wording_.onHeader)));
  return {};
}

std::expected<std::vector<double>, std::string> Reader::Array(const nlohmann::json& arrays,
                                                              const char* name,
                                                              uint64_t count) const {
  const nlohmann::json* a = Field(arrays, name);
  if (a == nullptr || !a->is_object())
    return std::unexpected(Refused(std::string("no ") + name + " array"));
  auto offset = Count(*a, "offset");
  auto n = Count(*a, "count");
  if (!offset || !n)
    return std::unexpected(Refused(std::string("the ") + name + " array has no offset or count"));
  if (*n != count) {
    return std::unexpected(Refused(std::string("its ") + name + " array holds " +
                                   std::to_string(*n) + " values, not " + std::to_string(count)));
  }
  const std::string what = std::string("its ") + name + " array";
  // Limiting n by division comes before 8 * n is formed: a count of 2^61 would make that product
  // wrap to 0 and pass the region check.
  if (*offset % 8 != 0 || *n > body_.size() / 8)
    return std::unexpected(Refused(what + std::string(wording_.outside)));
  if (auto inside = CheckRegion(*offset, 8 * *n, what); !inside)
    return std::unexpected(std::move(inside.error()));
  // Allocated only after the region check, so a false count in the header cannot ask for more
  // memory than the file's own size.
  std::vector<double> values(*n);
  for (uint64_t i = 0; i < *n; ++i) {
    values[i] = std::bit_cast<double>(GetU64(body_.data() + *offset + 8 * i));
    if (!std::isfinite(values[i]))
      return std::unexpected(Refused(what + " holds a non-finite value"));
  }
  return values;
}

std::expected<std::vector<std::string_view>, std::string> Reader::Vocabulary(
    uint64_t count, const TermCheck& check) const {
  const nlohmann::json* vocabulary = Field(header_, "vocabulary");
  if (vocabulary == nullptr || !vocabulary->is_object())
    return std::unexpected(Refused("no vocabulary in its header"));
  auto offset = Count(*vocabulary, "offset");
  auto bytes = Count(*vocabulary, "bytes");
  if (!offset || !bytes)
    return std::unexpected(Refused("its vocabulary" + std::string(wording_.outside)));
  if (auto inside = CheckRegion(*offset, *bytes, "its vocabulary"); !inside)
    return std::unexpected(std::move(inside.error()));
  const std::string_view text = body_.substr(*offset, *bytes);
  std::vector<std::string_view> terms;
  // Every term takes at least its line feed: room for the count asked, up
  // to what the text can hold, taken once.
  terms.reserve(std::min<uint64_t>(count, text.size()));
  // For "cat\ndog\n" the line feeds are at 3 and 7, so the terms start at 0 and 4 and the loop
  // ends at 8. An empty text gives no terms, and an empty line counts as an empty term.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos)
      return std::unexpected(Refused("its vocabulary's last term has no line feed"));
    terms.push_back(text.substr(at, end - at));
    if (check) {
      // Runs before the total is compared with count, so check can receive an index of count or
      // more and must not use it unchecked to index something of that size.
      if (auto checked = check(terms.size() - 1, terms.back()); !checked)
        return std::unexpected(Refused(checked.error()));
    }
    at = end + 1;
  }
  if (terms.size() != count) {
    return std::unexpected(Refused("its vocabulary holds " + std::to_string(terms.size()) +
                                   " terms, not " + std::to_string(count)));
  }
  return terms;
}

// The training file's name and hash may be missing and then keep their defaults, whereas the label
// figures are required. The documents argument is stored as given and is not compared with the
// label count.
std::expected<Provenance, std::string> Reader::ReadProvenance(uint64_t documents) const {
  Provenance provenance;
  provenance.documents = static_cast<int64_t>(documents);
  if (const nlohmann::json* f = Field(header_, "training_file"); f != nullptr && f->is_string())
    provenance.trainingFile = f->get<std::string>();
  if (const nlohmann::json* f = Field(header_, "training_file_sha256");
      f != nullptr && f->is_string())
    provenance.trainingFileSha256 = f->get<std::string>();
  const nlohmann::json* labels = Field(header_, "labels");
  if (labels == nullptr || !labels->is_object())
    return std::unexpected(Refused("no labels in its header"));
  for (const auto& [name, target] :
       {std::pair<const char*, double*>{"mean", &provenance.labels.mean},
        {"majority", &provenance.labels.majority},
        {"largest_abs", &provenance.labels.largestAbs}}) {
    const nlohmann::json* v = Field(*labels, name);
    // Accepts integers as well as fractions, as a whole-valued figure may be written either way.
    if (v == nullptr || !v->is_number())
      return std::unexpected(Refused(std::string("no labels.") + name + " in its header"));
    *target = v->get<double>();
  }
  auto labelCount = Count(*labels, "count");
  if (!labelCount) return std::unexpected(labelCount.error());
  provenance.labels.count = static_cast<int64_t>(labelCount.value());
  return provenance;
}

}  // namespace modelfile

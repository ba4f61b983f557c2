// modelfile/container: the frame every kind of model file shares, written and
// read in one place. Each kind (scoring/model_file, termmodel/model_file)
// decides what its header holds beyond the frame and what it makes of the
// arrays; this module lays the bytes out and checks them.
//
// The frame (magic, header length, JSON header, 8-aligned arrays and
// vocabulary, SHA-256 trailer) and the header fields every kind shares are
// described once, in docs/file-formats.md ("The model file").
//
// Encode writes that frame, the same bytes for the same input. Reader
// refuses, with the kind's wording, a file that does not start with the
// magic, whose checksum does not match (damaged or truncated), whose header
// runs past the end or is not a JSON object of this format and version; its
// checks of the parts (a stop-word list other than the tokeniser's, arrays
// and vocabulary outside the file or over the header, of another size or
// with non-finite values, missing labels) each refuse with their own text.
#ifndef TRC_MODELFILE_CONTAINER_H_
#define TRC_MODELFILE_CONTAINER_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modelfile/provenance.h"

namespace modelfile {

inline constexpr std::string_view kMagic = "TRCMODEL";
inline constexpr std::string_view kFormat = "result_classifier model";
inline constexpr int kVersion = 1;
inline constexpr std::size_t kPreamble = 16;  // the magic and the header's length
inline constexpr std::size_t kDigest = 32;    // the SHA-256 trailer

// The SHA-256 of `bytes`: its 32 bytes (a model file's trailer), or in
// lower-case hex.
std::string Sha256(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// The same hash of bytes that come piece by piece (a file read as it
// streams): Add each piece in order, then Hex gives what Sha256Hex gives for
// all of them together. Hex ends the hashing; Add is not to be called after.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Add(std::string_view bytes);
  std::string Hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// One array of a file: its name in the header's "arrays" and its values.
struct NamedArray {
  const char* name;
  const std::vector<double>* values;
};

// The bytes of a model file whose header holds the format and version, then
// `fields` in their order, then `provenance` and the tokeniser's stop words,
// then the offsets and counts of `arrays` (laid out in this order) and of
// `vocabulary` (its bytes follow the arrays).
std::string Encode(const nlohmann::ordered_json& fields, const Provenance& provenance,
                   std::span<const NamedArray> arrays, std::string_view vocabulary);

// Whether the trailing SHA-256 of `bytes` (at least 32 long) matches the
// bytes before it.
bool ChecksumMatches(std::string_view bytes);

// The header of `bytes` when it starts with the magic and a header length
// that fits and the header is a JSON object; nothing otherwise. Nothing else
// is checked, not even the checksum.
std::optional<nlohmann::json> PeekHeader(std::string_view bytes);

// How a kind words its refusals: `refused` starts every one ("not a
// result_classifier model file: "); an array or the vocabulary that lies
// outside the file gets "its idf array" + `outside`, and one that starts
// within the header "its vocabulary" + `onHeader`.
struct Wording {
  std::string_view refused;
  std::string_view outside;
  std::string_view onHeader;
};

// Checks what a model file holds, one part at a time, in the order the
// kind's decoder asks.
class Reader {
 public:
  // Checks the frame (magic, checksum, header length, a JSON object of this
  // format and version). The reader refers to `bytes`, which must outlive it.
  // `header`, when given, is PeekHeader(bytes), which a loader that read it
  // to choose the kind hands on, so that the header is parsed once.
  static std::expected<Reader, std::string> Open(std::string_view bytes, Wording wording,
                                                 std::optional<nlohmann::json> header = {});

  const nlohmann::json& header() const { return header_; }
  // The bytes before the checksum.
  std::size_t bodySize() const { return body_.size(); }

  // `why`, worded as this kind's refusal.
  std::string Refused(const std::string& why) const;

  // The member `name` of `object`, or none.
  static const nlohmann::json* Field(const nlohmann::json& object, const char* name);
  // The unsigned integer `name` of `object`; refused when it is missing or
  // not such a number ("no <name> in its header").
  std::expected<uint64_t, std::string> Count(const nlohmann::json& object, const char* name) const;

  // Refuses a file made with a stop-word list other than the tokeniser's.
  std::expected<void, std::string> CheckStopWords() const;
  // The header's "arrays" object.
  std::expected<const nlohmann::json*, std::string> Arrays() const;
  // The array `name` of `arrays`, which must hold `count` finite values at an
  // offset that is a multiple of 8, after the header and inside the file.
  std::expected<std::vector<double>, std::string> Array(const nlohmann::json& arrays,
                                                        const char* name, uint64_t count) const;

  // Receives each vocabulary term with its index, in order; an error refuses
  // the file with that text.
  using TermCheck = std::function<std::expected<void, std::string>(std::size_t, std::string_view)>;
  // The vocabulary's terms, each of which ends in a line feed; refused unless
  // there are `count` of them and `check` (when given) passes each.
  std::expected<std::vector<std::string_view>, std::string> Vocabulary(
      uint64_t count, const TermCheck& check = {}) const;

  // The provenance of a model made from `documents` training documents.
  std::expected<Provenance, std::string> ReadProvenance(uint64_t documents) const;

 private:
  Reader(std::string_view body, nlohmann::json header, uint64_t headerEnd, Wording wording)
      : body_(body), header_(std::move(header)), headerEnd_(headerEnd), wording_(wording) {}

  // Refused unless [offset, offset + size) lies after the header, in the body.
  std::expected<void, std::string> CheckRegion(uint64_t offset, uint64_t size,
                                               const std::string& what) const;

  std::string_view body_;
  nlohmann::json header_;
  uint64_t headerEnd_;
  Wording wording_;
};

}  // namespace modelfile

#endif  // TRC_MODELFILE_CONTAINER_H_

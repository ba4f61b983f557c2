// model_file_fuzz: scoring::DecodeModelFile on arbitrary bytes. The input is
// read twice: as it is (nearly always refused by the checksum) and with a
// valid checksum appended, so that the fuzzer reaches the header and the
// arrays behind it. Whatever it reads must never crash or read out of bounds,
// and a file it accepts must encode back to a file that decodes to the same
// model, which scores like the first.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "scoring/model_file.h"

namespace {

std::string WithChecksum(std::string_view body) {
  std::string bytes(body);
  const std::string hex = scoring::Sha256Hex(body);
  for (std::size_t i = 0; i < 32; ++i) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)));
  }
  return bytes;
}

void Check(std::string_view bytes) {
  auto decoded = scoring::DecodeModelFile(bytes);
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().empty());
    return;
  }
  auto again =
      scoring::DecodeModelFile(scoring::EncodeModelFile(decoded->model, decoded->provenance));
  FUZZ_CHECK(again.has_value(), "%s", again ? "" : again.error().c_str());
  FUZZ_CHECK(again->model.vocabularySize() == decoded->model.vocabularySize());
  FUZZ_CHECK(again->model.parameters() == decoded->model.parameters());
  for (std::string_view text : {"", "the cat and the dog", "zz qq émeu"}) {
    const double a = decoded->model.Score(decoded->model.Fold(text));
    const double b = again->model.Score(again->model.Fold(text));
    FUZZ_CHECK(std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  Check(WithChecksum(bytes));
  return 0;
}

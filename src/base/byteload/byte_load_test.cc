#include "base/byteload/byte_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace byteload {
namespace {

// Every length and offset against a plain byte-by-byte reading: the loads
// take exactly the bytes given, wherever they lie.
TEST(ByteLoad, LoadShortAndSameBytesMatchBytewiseReading) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz\x80\xff\x01 0123456789";
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    for (std::size_t n = 1; n < 8 && at + n <= text.size(); ++n) {
      std::uint64_t expected = 0;
      std::memcpy(&expected, text.data() + at, n);
      EXPECT_EQ(LoadShort(text.data() + at, n), expected) << at << " " << n;
    }
  }
  for (std::size_t n = 1; n <= 24; ++n) {
    const std::string a = text.substr(0, n);
    EXPECT_TRUE(SameBytes(a.data(), text.data(), n)) << n;
    // A difference at any one byte is seen.
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = static_cast<char>(b[i] ^ 0x01);
      EXPECT_FALSE(SameBytes(a.data(), b.data(), n)) << n << " " << i;
    }
  }
}

}  // namespace
}  // namespace byteload

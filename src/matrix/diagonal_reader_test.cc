/*
 * Pins down which bytes ReadDiagonal accepts and the exact text of its refusals. A handwritten
 * 48-byte file and a bare header must be read. A table of malformed inputs, some cut or altered
 * from that same file, then goes through one loop that compares error strings.
 */
#include "matrix/diagonal_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace matrix {
namespace {

// The file of DiagonalMatrix({1.0, -2.0, 0.1}), spelt out byte by byte.
const std::string kThreeValues = std::string(
    "\x03\0\0\0\0\0\0\0"                // rows
    "\x03\0\0\0\0\0\0\0"                // cols
    "\x03\0\0\0\0\0\0\0"                // count
    "\0\0\0\0\0\0\xF0\x3F"              // 1.0
    "\0\0\0\0\0\0\0\xC0"                // -2.0
    "\x9A\x99\x99\x99\x99\x99\xB9\x3F",  // 0.1
    48);

TEST(ReadDiagonal, ReadsTheLayoutAndRefusesAnythingElse) {
  auto d = ReadDiagonal(kThreeValues);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->values(), (std::vector<double>{1.0, -2.0, 0.1}));
  // Rows, columns and count are all zero, so the 24-byte header is the whole file.
  auto empty = ReadDiagonal(std::string(24, '\0'));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->size(), 0);

  std::string otherShape = kThreeValues;
  // Byte 8 is the low byte of the little-endian column count, which turns 3 into 4 while the
  // length stays at 48.
  otherShape[8] = 4;
  // Eight 0xFF bytes are -1 in two's complement.
  std::string negative = std::string(24, '\xFF');
  const struct {
    const char* name;
    std::string bytes;
    std::string want;
  } refused[] = {
      {"short header", kThreeValues.substr(0, 23), "23 bytes, shorter than the 24-byte header"},
      {"truncated", kThreeValues.substr(0, 40),
       "its header announces 3 values (48 bytes), but it is 40 bytes long"},
      {"extended", kThreeValues + "x", "its header announces 3 values (48 bytes), but it is 49 bytes long"},
      {"not diagonal", otherShape, "a header of 3 rows, 4 columns and 3 values, not a diagonal matrix's"},
      {"negative", negative, "a header of -1 rows, -1 columns and -1 values, not a diagonal matrix's"},
      {"text", "[0.5,1]", "7 bytes, shorter than the 24-byte header"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto got = ReadDiagonal(c.bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
}

}  // namespace
}  // namespace matrix

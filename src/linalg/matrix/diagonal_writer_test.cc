#include "linalg/matrix/diagonal_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linalg/matrix/diagonal.h"
#include "linalg/matrix/diagonal_reader.h"

namespace matrix {
namespace {

// The file of DiagonalMatrix({1.0, -2.0, 0.1}), spelt out byte by byte.
const std::string kThreeValues = std::string(
    "\x03\0\0\0\0\0\0\0"                 // rows
    "\x03\0\0\0\0\0\0\0"                 // cols
    "\x03\0\0\0\0\0\0\0"                 // count
    "\0\0\0\0\0\0\xF0\x3F"               // 1.0  = 0x3FF0000000000000
    "\0\0\0\0\0\0\0\xC0"                 // -2.0 = 0xC000000000000000
    "\x9A\x99\x99\x99\x99\x99\xB9\x3F",  // 0.1  = 0x3FB999999999999A
    48);

// A sink that keeps what it takes and, once `room` bytes are taken, takes
// no more: the write that reaches the limit takes what fits and fails with
// `error`. Records the size of every piece it was handed.
class MemorySink {
 public:
  explicit MemorySink(std::size_t room = std::string::npos, std::string error = "")
      : room_(room), error_(std::move(error)) {}

  ByteSink AsSink() {
    return
        [this](std::string_view piece, std::size_t* written) -> std::expected<void, std::string> {
          pieces.push_back(piece.size());
          const std::size_t taken = std::min(piece.size(), room_ - bytes.size());
          bytes.append(piece.substr(0, taken));
          if (written != nullptr) *written = taken;
          if (taken < piece.size()) return std::unexpected(error_);
          return {};
        };
  }

  std::string bytes;
  std::vector<std::size_t> pieces;

 private:
  std::size_t room_;
  std::string error_;
};

TEST(WriteDiagonal, WritesHeaderThenValuesLittleEndian) {
  MemorySink sink;
  int64_t bytes = -1;
  auto w = WriteDiagonal(DiagonalMatrix({1.0, -2.0, 0.1}), sink.AsSink(), &bytes);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(bytes, 48);
  EXPECT_EQ(sink.bytes, kThreeValues);
  // Every field is a write of its own.
  EXPECT_EQ(sink.pieces, std::vector<std::size_t>(6, 8));

  // An empty diagonal still has its header; the byte count is optional.
  MemorySink empty;
  ASSERT_TRUE(WriteDiagonal(DiagonalMatrix(), empty.AsSink(), nullptr));
  EXPECT_EQ(empty.bytes, std::string(24, '\0'));
}

TEST(WriteDiagonal, FirstFailingWriteStopsAndReportsBytesSoFar) {
  {
    SCOPED_TRACE("nothing fits");
    MemorySink sink(0, "write /dev/full: no space left on device");
    int64_t bytes = -1;
    auto w = WriteDiagonal(DiagonalMatrix({1.0, -2.0, 0.1}), sink.AsSink(), &bytes);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "write /dev/full: no space left on device");
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(sink.pieces.size(), 1u);
  }
  {
    // Room for 28 bytes lets the header and half of the first value through;
    // that field's write then fails, and nothing more is written.
    SCOPED_TRACE("the limit falls inside the first value");
    MemorySink sink(28, "write data/tfidf.weights: file too large");
    int64_t bytes = -1;
    auto w = WriteDiagonal(DiagonalMatrix({1.0, -2.0, 0.1}), sink.AsSink(), &bytes);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "write data/tfidf.weights: file too large");
    EXPECT_EQ(bytes, 28);
    EXPECT_EQ(sink.bytes, kThreeValues.substr(0, 28));
    EXPECT_EQ(sink.pieces.size(), 4u);
  }
}

// Reading back: the layout, and refusals of anything else.
TEST(ReadDiagonal, ReadsTheLayoutAndRefusesAnythingElse) {
  auto d = ReadDiagonal(kThreeValues);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->values(), (std::vector<double>{1.0, -2.0, 0.1}));
  auto empty = ReadDiagonal(std::string(24, '\0'));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->size(), 0);

  std::string otherShape = kThreeValues;
  otherShape[8] = 4;
  std::string negative = std::string(24, '\xFF');
  const struct {
    const char* name;
    std::string bytes;
    std::string want;
  } refused[] = {
      {"short header", kThreeValues.substr(0, 23), "23 bytes, shorter than the 24-byte header"},
      {"truncated", kThreeValues.substr(0, 40),
       "its header announces 3 values (48 bytes), but it is 40 bytes long"},
      {"extended", kThreeValues + "x",
       "its header announces 3 values (48 bytes), but it is 49 bytes long"},
      {"not diagonal", otherShape,
       "a header of 3 rows, 4 columns and 3 values, not a diagonal matrix's"},
      {"negative", negative,
       "a header of -1 rows, -1 columns and -1 values, not a diagonal matrix's"},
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

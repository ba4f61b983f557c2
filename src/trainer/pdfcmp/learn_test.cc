/*
 * Writes small CSV files to a scratch directory and reads them back through ReadTextTrainingData,
 * checking the records returned and the text of a file error.
 */
#include "trainer/pdfcmp/learn.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fileio/fileio.h"
#include "testing/scratch_dir.h"

namespace pdfcmp {
namespace {

TEST(ReadTextTrainingData, HeaderHandling) {
  auto scratch = trc_testing::ScratchDir::Create("learn_test");
  ASSERT_TRUE(scratch) << scratch.error();
  const std::string path = scratch->Path("train.csv");
  const struct {
    const char* name;
    const char* content;
    std::vector<TrainingRecord> want;
  } cases[] = {
      {"header dropped", "h1,h2\na,1\nb,2\n", {{"a", "1"}, {"b", "2"}}},
      {"lone header is the only record", "h1,h2\n", {{"h1", "h2"}}},
      {"no record", "\n\n", {}},
  };
  // The cases share one path, so this relies on WriteWholeFile replacing the previous contents.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fileio::WriteWholeFile(path, c.content, 0644));
    auto got = ReadTextTrainingData(path);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ReadTextTrainingData, ErrorsComeBackAsText) {
  auto missing = ReadTextTrainingData("/nonexistent/data/pair_output_1.csv");
  ASSERT_FALSE(missing);
  // The whole text is compared, so a change to the operation, the path or the reason's wording
  // breaks this test.
  EXPECT_EQ(missing.error(), "open /nonexistent/data/pair_output_1.csv: no such file or directory");
}

}  // namespace
}  // namespace pdfcmp

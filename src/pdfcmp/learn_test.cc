/*
 * Checks ReadTextTrainingData on real files: which records come back when the file has several,
 * one or none, and how a failed open is reported.
 */
#include "pdfcmp/learn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fileio/fileio.h"

namespace pdfcmp {
namespace {

TEST(ReadTextTrainingData, HeaderHandling) {
  // mkdtemp writes the directory's final name over the X's, so tmpl has to be a writable array.
  char tmpl[] = "/tmp/learn_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/train.csv";
  const struct {
    const char* name;
    const char* content;
    std::vector<TrainingRecord> want;
  } cases[] = {
      {"header dropped", "h1,h2\na,1\nb,2\n", {{"a", "1"}, {"b", "2"}}},
      {"lone header is the only record", "h1,h2\n", {{"h1", "h2"}}},
      {"no record", "\n\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fileio::WriteWholeFile(path, c.content, 0644));
    auto got = ReadTextTrainingData(path);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
  std::filesystem::remove_all(tmpl);
}

TEST(ReadTextTrainingData, ErrorsComeBackAsText) {
  auto missing = ReadTextTrainingData("/nonexistent/data/pair_output_1.csv");
  ASSERT_FALSE(missing);
  // The whole message is compared, so a change to the wording of fileio's open error fails here.
  EXPECT_EQ(missing.error(), "open /nonexistent/data/pair_output_1.csv: no such file or directory");
}

}  // namespace
}  // namespace pdfcmp

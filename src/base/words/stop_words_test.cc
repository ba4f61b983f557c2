#include "base/words/stop_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio/fileio.h"

namespace words {
namespace {

// The list is part of what a trained model means: a changed entry changes the
// vocabulary, so the weight files. testdata/stop_words.txt states it once
// more, one entry per line, in order, with "above" twice and the misspelt
// entries ("amoungst", "fify", "thickv") as they are.
TEST(StopWordList, IsTheFixedList) {
  auto text = fileio::ReadWholeFile(TRC_STOP_WORDS_FILE);
  ASSERT_TRUE(text) << text.error();
  std::vector<std::string> want;
  for (std::size_t at = 0, end; at < text->size(); at = end + 1) {
    end = text->find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the last line has no line break";
    want.push_back(text->substr(at, end - at));
  }
  EXPECT_EQ(std::vector<std::string>(StopWordList.begin(), StopWordList.end()), want);
}

}  // namespace
}  // namespace words

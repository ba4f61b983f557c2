/*
 * Runs the inspection on small CSV texts and checks the report against values worked out by hand.
 * Each case is written to the same scratch path and inspected with fixed settings, so the cases
 * differ only in their content. One table follows how far the inspection gets before it stops,
 * another checks the counts, the header rule and the line named for a bad label, and a separate
 * test covers word counting and label statistics on one file.
 */
#include "trainer/inspection/inspection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/fileio/fileio.h"
#include "testing/scratch_dir.h"

namespace inspection {
namespace {

// In field order: at most 5 components, learning rate 0.0001 and regularization 6.
const Method kTrainer{5, 0.0001, 6};

class InspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scratch = trc_testing::ScratchDir::Create("trc_inspection");
    ASSERT_TRUE(scratch) << scratch.error();
    scratch_.emplace(std::move(*scratch));
    path_ = scratch_->path() + "/train.csv";
  }
  // Overwrites the file of the previous call, so one test can run many cases. The write is checked
  // with EXPECT because a function that returns a Report cannot use ASSERT.
  Report Inspect(const std::string& content) {
    EXPECT_TRUE(fileio::WriteWholeFile(path_, content, 0644));
    return InspectTrainingFile(path_, kTrainer);
  }

  // Empty until SetUp has checked that the directory could be created; the fixture then holds it
  // for as long as the test runs.
  std::optional<trc_testing::ScratchDir> scratch_;
  std::string path_;
};

TEST_F(InspectionTest, StopsWhereTheTrainerWouldAndKeepsWhatCameBefore) {
  const struct {
    const char* name;
    std::string csv;
    std::string problem;  // a part of it; empty: none
    // Whether each part of the report is filled, in the order of the stages, so a stopped case
    // reads as some trues followed by falses. A file with just a line break parses to zero
    // records, so `records` is set, to 0, while `fields` is not. Bad labels leave all four filled:
    // "x" and "y" fail, the message names the first and counts one more.
    bool records, fields, size, stability;
  } cases[] = {
      {"clean", "id,a,b,text,label\n1,x,y,cat dog,0\n2,x,y,dog fish,1\n", "", true, true, true,
       true},
      {"csv error", "id,a,b,text,label\n1,x,y,\"cat,0\n", "parse error on line 2", false, false,
       false, false},
      {"no record", "\n", "holds no record", true, false, false, false},
      {"too few fields", "a,b,c\n1,2,3\n", "its records have 3 fields", true, true, false, false},
      {"no counted word", "id,a,b,text,label\n1,x,y,the,0\n2,x,y,of,1\n", "has a word to count",
       true, true, true, false},
      {"bad labels", "id,a,b,text,label\n1,x,y,cat,x\n2,x,y,dog,y\n3,x,y,fish,1\n",
       "record on line 2: parsing label \"x\": invalid syntax (and 1 more)", true, true, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report r = Inspect(c.csv);
    if (c.problem.empty()) {
      EXPECT_FALSE(r.problem) << *r.problem;
    } else {
      ASSERT_TRUE(r.problem);
      EXPECT_NE(r.problem->find(c.problem), std::string::npos) << *r.problem;
    }
    EXPECT_EQ(r.records.has_value(), c.records);
    EXPECT_EQ(r.fields.has_value(), c.fields);
    EXPECT_EQ(r.size.has_value(), c.size);
    EXPECT_EQ(r.stability.has_value(), c.stability);
  }
}

TEST_F(InspectionTest, CountsAsTheTrainerCounts) {
  // "Cat" and "cat" count as one term, which leaves three. The empty second text counts both as
  // empty and as without a word; "the of" holds only stop words and counts just as the latter,
  // hence 1 and 2.
  const Report r = Inspect(
      "id,a,b,text,label\n1,x,y,Cat cat dog,0\n2,x,y,,1\n3,x,y,the of,1\n4,x,y,dog fish,0.5\n");
  ASSERT_TRUE(r.size);
  EXPECT_EQ(r.size->vocabulary, 3);  // cat, dog, fish
  EXPECT_EQ(r.size->documents, 4);
  EXPECT_EQ(r.size->emptyTexts, 1u);
  EXPECT_EQ(r.size->textsWithoutWord, 2u);
  ASSERT_TRUE(r.labels);
  // The labels 0, 1, 1 and 0.5 hold three distinct values, and 0.5 is what makes them not binary.
  EXPECT_EQ(r.labels->distinct, 3u);
  EXPECT_FALSE(r.labels->binary);
  EXPECT_EQ(r.labels->smallest, 0);
  EXPECT_EQ(r.labels->largest, 1);
  ASSERT_TRUE(r.stability);
  EXPECT_EQ(r.stability->verdict, stability::Verdict::kWillSettle);
}

// The report's values on small files, counted by hand: the header rule (a
// lone record is data), a bad label named by the line its record starts on,
// and texts without a counted word wherever they stand.
TEST_F(InspectionTest, ReportsWhatSmallFilesHold) {
  const struct {
    const char* name;
    std::string csv;
    bool header;
    std::size_t records, bad;
    std::string problem;  // empty: none
    std::size_t emptyTexts, textsWithoutWord;
  } cases[] = {
      {"a lone record is data", "1,x,y,cat,1\n", false, 1, 0, "", 0, 0},
      {"of two records the first is a header", "id,a,b,text,label\n1,x,y,cat,1\n", true, 1, 0, "",
       0, 0},
      {"one bad label", "id,a,b,text,label\n1,x,y,cat,1\n2,x,y,dog,yes\n", true, 2, 1,
       ": record on line 3: parsing label \"yes\": invalid syntax", 0, 0},
      {"a bad label after a text of two lines",
       "id,a,b,text,label\n1,x,y,\"cat\ndog\",1\n2,x,y,fish,no\n3,x,y,cat,0\n", true, 3, 1,
       ": record on line 4: parsing label \"no\": invalid syntax", 0, 0},
      {"a bad label in a lone record", "1,x,y,cat,?\n", false, 1, 1,
       ": record on line 1: parsing label \"?\": invalid syntax", 0, 0},
      {"no counted word first and last",
       "id,a,b,text,label\n1,x,y,the,1\n2,x,y,cat,0\n3,x,y,cat dog,1\n4,x,y,,0\n", true, 4, 0, "",
       1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report r = Inspect(c.csv);
    EXPECT_EQ(r.header, c.header);
    // `records` is an optional compared with a plain number; an unset one is unequal to any
    // number, so this also checks that it was filled.
    EXPECT_EQ(r.records, c.records);
    ASSERT_TRUE(r.labels);
    EXPECT_EQ(r.labels->bad, c.bad);
    if (c.problem.empty()) {
      EXPECT_FALSE(r.problem) << *r.problem;
    } else {
      ASSERT_TRUE(r.problem);
      // The full text is compared, so a hint about findings or an "and more" count would fail the
      // case. With a single bad label the problem is exactly the stored first error, as the next
      // line checks.
      EXPECT_EQ(*r.problem, path_ + c.problem) << "the first bad label alone, and it stops";
      EXPECT_EQ(r.labels->firstBad, *r.problem);
    }
    ASSERT_TRUE(r.size);
    // A text without words still takes a column, so documents equal the records left after the
    // header.
    EXPECT_EQ(r.size->documents, static_cast<int64_t>(c.records));
    EXPECT_EQ(r.size->emptyTexts, c.emptyTexts);
    EXPECT_EQ(r.size->textsWithoutWord, c.textsWithoutWord);
  }
}

}  // namespace
}  // namespace inspection

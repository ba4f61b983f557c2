// End-to-end tests of `result_classifier explain` (TRC_COMPANION), run as a
// child process in a scratch directory holding the example corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/fileio/fileio.h"
#include "testing/child_process.h"
#include "testing/scratch_dir.h"

namespace {

using trc_testing::ChildOutcome;

// Gives each test its own scratch directory with the example corpus under data/, and runs the
// programs there, so relative paths such as m.trcmodel in one test cannot meet those of another.
class ExplainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = trc_testing::ScratchDir::Create("trc_explain");
    ASSERT_TRUE(dir) << dir.error();
    // dir_ is an optional because creating the directory can fail, which SetUp has to report
    // before a directory object exists.
    dir_.emplace(std::move(*dir));
    auto example = fileio::ReadWholeFile(TRC_EXAMPLES_DIR "/data/pair_output_1.csv");
    ASSERT_TRUE(example);
    ASSERT_TRUE(dir_->Write("data/pair_output_1.csv", *example));
  }

  // Runs a program to its end in the scratch directory. A child that could not be run is recorded
  // as a failure and yields an empty outcome, so the caller carries on and needs its own check of
  // the status.
  ChildOutcome Run(const std::string& program, std::vector<std::string> args) {
    trc_testing::ChildSetup setup;
    setup.program = program;
    setup.args = std::move(args);
    setup.cwd = dir_->path();
    auto outcome = trc_testing::RunChild(setup);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : ChildOutcome{};
  }

  std::optional<trc_testing::ScratchDir> dir_;
};

// A separator at the very end adds no empty piece, so output ending in a newline gives exactly its
// lines. Empty pieces in between are kept: "bias,,,0.1" gives four. Quotes are not understood, so
// the fields compared here must hold no comma.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) out.push_back(piece);
  return out;
}

// Comparing `end` with the end of the text makes trailing characters fail the test instead of
// being ignored.
double Number(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  EXPECT_EQ(end, text.c_str() + text.size()) << text;
  return v;
}

// On the example corpus (package names hold no comma): every document's
// records carry the score `score --model` gives it, to the byte; the bias,
// the terms and the rest add up to it to 1e-12 relative; the sides hold at
// most --top terms, ranked 1, 2, ... by falling size. train's report ends
// with the model's strongest terms, 10 each way.
TEST_F(ExplainTest, PartsAddUpToTheScoreOfScore) {
  const ChildOutcome trained = Run(TRC_COMPANION, {"train", "m.trcmodel"});
  ASSERT_EQ(trained.status, 0) << trained.err;
  const std::vector<std::string> report = Split(trained.out, '\n');
  // Protects the index size() - 3 below from wrapping around on a short report.
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[report.size() - 3], "model\tm.trcmodel");
  // Counts from the end: 2 is the line before last, strongest_up, and 1 is the last,
  // strongest_down.
  for (const std::size_t back : {2u, 1u}) {
    const std::vector<std::string> line = Split(report[report.size() - back], '\t');
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0], back == 2 ? "strongest_up" : "strongest_down");
    EXPECT_EQ(Split(line[1], ',').size(), 10u) << line[1];
  }

  const ChildOutcome scored =
      Run(TRC_COMPANION, {"score", "--model", "m.trcmodel", "data/pair_output_1.csv"});
  ASSERT_EQ(scored.status, 0) << scored.err;
  std::map<std::string, std::string> scoreOf;  // line -> score
  const std::vector<std::string> scores = Split(scored.out, '\n');
  // Starts at 1 to skip the header. Scores are kept as text under the line number, so that they
  // can later be compared byte for byte with explain's.
  for (std::size_t i = 1; i < scores.size(); ++i) {
    const std::vector<std::string> f = Split(scores[i], ',');
    ASSERT_EQ(f.size(), 3u) << scores[i];
    scoreOf[f[0]] = f[2];
  }

  // A small --top leaves documents with more terms than are shown, so that the cut and the rest
  // come into play.
  const ChildOutcome explained = Run(
      TRC_COMPANION, {"explain", "--model", "m.trcmodel", "data/pair_output_1.csv", "--top", "3"});
  ASSERT_EQ(explained.status, 0) << explained.err;
  EXPECT_EQ(explained.err, "");
  const std::vector<std::string> records = Split(explained.out, '\n');
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], "line,package,score,part,rank,term,contribution");
  // What the records of one document add up to: its score as printed, the sum of its
  // contributions, the order of its parts, and the contributions listed on each side.
  struct Document {
    std::string score;
    double sum = 0;
    std::vector<std::string> parts;
    std::map<std::string, std::vector<double>> sides;
  };
  std::map<std::string, Document> documents;
  std::vector<std::string> order;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string> f = Split(records[i], ',');
    ASSERT_EQ(f.size(), 7u) << records[i];
    // Has to come before documents[f[0]], which inserts the entry and would make each document
    // look already seen.
    if (documents.count(f[0]) == 0) order.push_back(f[0]);
    Document& d = documents[f[0]];
    d.score = f[2];
    d.parts.push_back(f[3]);
    const double c = Number(f[6]);
    d.sum += c;
    if (f[3] == "up" || f[3] == "down") {
      std::vector<double>& side = d.sides[f[3]];
      side.push_back(c);
      // The contribution has just been added, so the side's size is the rank expected: the first
      // "up" record must say 1, the second 2.
      EXPECT_EQ(f[4], std::to_string(side.size())) << records[i];
      EXPECT_FALSE(f[5].empty());
      // The inequalities are strict: a term that contributes exactly 0 belongs to neither side.
      EXPECT_TRUE(f[3] == "up" ? c > 0 : c < 0) << records[i];
    } else {
      EXPECT_TRUE(f[4].empty() && f[5].empty()) << records[i];
    }
  }
  // Together with the lookup below, which gives an empty score for an unknown line, this shows
  // that both commands cover the same documents.
  ASSERT_EQ(documents.size(), scoreOf.size());
  std::size_t full = 0;
  for (const std::string& line : order) {
    SCOPED_TRACE(line);
    const Document& d = documents[line];
    EXPECT_EQ(d.score, scoreOf[line]);
    const double score = Number(d.score);
    // The contributions are added here in printed order, which can round differently from the
    // score's own sum, so a small difference is allowed. It is 1e-12 for scores up to 1 in size
    // and grows beyond that: a score of 250 allows 2.5e-10.
    EXPECT_LE(std::abs(d.sum - score), 1e-12 * std::max(1.0, std::abs(score)));
    EXPECT_EQ(d.parts.front(), "bias");
    EXPECT_EQ(d.parts.back(), "rest");
    for (const auto& [name, side] : d.sides) {
      EXPECT_LE(side.size(), 3u);
      for (std::size_t i = 1; i < side.size(); ++i) {
        // Sizes are compared without sign, so one check serves both sides; equal neighbours are
        // accepted.
        EXPECT_GE(std::abs(side[i - 1]), std::abs(side[i]));
      }
      if (side.size() == 3) ++full;
    }
  }
  // Without a side that reaches three terms, the checks of the limit and the order could pass on
  // nearly empty lists.
  EXPECT_GT(full, 0u);
}

// A model of classes: a column names the class explained, the predicted one
// (score's `class`) or --class's, and `score` is that class's column of
// score, to the byte; the parts add up to it. --class with a value that is
// not a class, or with a model of one score, is refused.
TEST_F(ExplainTest, AModelOfClassesExplainsThePredictedClass) {
  // Three topics with separate words, ten documents each. The labels are 0, 3 and 6 rather than 0,
  // 1 and 2, so a class index printed in place of a class value would be noticed.
  const char* topics[3] = {"red apple pie fruit", "blue ocean waves sea", "green forest tree"};
  std::string csv = "package,version,section,text,label\n";
  for (int i = 0; i < 30; ++i) {
    // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) on "p" + a temporary.
    csv += 'p';
    csv += std::to_string(i);
    csv += ",1,s,";
    csv += topics[i % 3];
    // The second word alternates independently of the topic. For i = 4 the record is "p4,1,s,blue
    // ocean waves sea sweet,3".
    csv += i % 2 == 0 ? " sweet," : " deep,";
    csv += std::to_string(i % 3 * 3);
    csv += '\n';
  }
  ASSERT_TRUE(dir_->Write("topics.csv", csv));
  const ChildOutcome trained = Run(TRC_COMPANION, {"train", "--data", "topics.csv", "c.trcmodel"});
  ASSERT_EQ(trained.status, 0) << trained.err;
  const ChildOutcome scored = Run(TRC_COMPANION, {"score", "--model", "c.trcmodel", "topics.csv"});
  ASSERT_EQ(scored.status, 0) << scored.err;
  const std::vector<std::string> scores = Split(scored.out, '\n');
  ASSERT_EQ(scores[0], "line,package,score_0,score_3,score_6,class");
  std::map<std::string, std::vector<std::string>> scoreOf;  // line -> its fields
  for (std::size_t i = 1; i < scores.size(); ++i)
    scoreOf[Split(scores[i], ',')[0]] = Split(scores[i], ',');
  // Maps a class value to the position of its score in a record of `score`: line and package take
  // 0 and 1, the three scores 2 to 4, and the predicted class 5.
  const std::map<std::string, std::size_t> column = {{"0", 2}, {"3", 3}, {"6", 4}};

  // The empty string stands for a run without --class, where each document is explained for its
  // own predicted class; "6" fixes one class for all documents, whatever was predicted for them.
  for (const std::string asked : {"", "6"}) {
    SCOPED_TRACE(asked);
    std::vector<std::string> args = {"explain", "--model", "c.trcmodel", "topics.csv"};
    if (!asked.empty()) args.insert(args.end(), {"--class", asked});
    const ChildOutcome explained = Run(TRC_COMPANION, args);
    ASSERT_EQ(explained.status, 0) << explained.err;
    const std::vector<std::string> records = Split(explained.out, '\n');
    ASSERT_EQ(records[0], "line,package,class,score,part,rank,term,contribution");
    std::map<std::string, double> sums;
    for (std::size_t i = 1; i < records.size(); ++i) {
      const std::vector<std::string> f = Split(records[i], ',');
      ASSERT_EQ(f.size(), 8u) << records[i];
      const std::vector<std::string>& s = scoreOf[f[0]];
      // An unknown line number gives an empty vector from the map, so this check has to precede
      // the use of s[5].
      ASSERT_EQ(s.size(), 6u) << f[0];
      EXPECT_EQ(f[2], asked.empty() ? s[5] : asked) << records[i];
      EXPECT_EQ(f[3], s[column.at(f[2])]) << records[i];
      // Adds up the contributions of bias, terms and rest alike, without regard to the part's
      // name.
      sums[f[0]] += Number(f[7]);
    }
    ASSERT_EQ(sums.size(), 30u);
    for (const auto& [line, sum] : sums) {
      // Without --class, the document's predicted class, field 5, first selects the column; its
      // score is then read from that column of the same record.
      const double score =
          Number(scoreOf[line][column.at(asked.empty() ? scoreOf[line][5] : asked)]);
      EXPECT_LE(std::abs(sum - score), 1e-12 * std::max(1.0, std::abs(score))) << line;
    }
  }

  // A second model, trained on the example corpus, supplies the case of a model with one score.
  ASSERT_EQ(Run(TRC_COMPANION, {"train", "m.trcmodel"}).status, 0);
  // The whole message is compared, including the list of valid classes, since that is what tells
  // the user which values to give.
  const struct {
    std::string model, value, message;
  } refused[] = {
      {"c.trcmodel", "5",
       "result_classifier: explain: --class: 5 is not a class of the model in c.trcmodel (its "
       "classes: 0, 3, 6)\n"},
      {"m.trcmodel", "1",
       "result_classifier: explain: --class: the model in m.trcmodel has one score, not a score "
       "per class: a class is chosen only in a model of classes\n"},
  };
  for (const auto& r : refused) {
    const ChildOutcome outcome =
        Run(TRC_COMPANION, {"explain", "--model", r.model, "topics.csv", "--class", r.value});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, r.message);
  }
}

// Bad models and bad input: the tool's message on standard error, nothing on
// standard output, exit status 2.
TEST_F(ExplainTest, BadInputIsRefused) {
  ASSERT_EQ(Run(TRC_COMPANION, {"train", "m.trcmodel"}).status, 0);
  // The trainer runs before export, because export takes the trainer's LSI model and has to find
  // its results in the scratch directory.
  ASSERT_EQ(Run(TRC_TRAINER, {}).status, 0);
  ASSERT_EQ(Run(TRC_COMPANION, {"export", "lsi.trcmodel"}).status, 0);
  ASSERT_TRUE(dir_->Write("damaged.trcmodel", "not a model file\n"));
  // The header record is well formed and the first document has an unclosed quote. Standard output
  // must still be empty, which holds because Explain reads the first document before it prints its
  // own header.
  ASSERT_TRUE(dir_->Write("bad.csv", "package,a,b,text\nx,1,2,\"open\n"));
  struct Case {
    std::vector<std::string> args;
    std::string message;  // what standard error starts with
  };
  const std::string corpus = "data/pair_output_1.csv";
  // Cases cover the model file, the kind of model, the documents and the command line. The last
  // two, no --model and --top 0, are refused while the options are parsed, so no file is opened
  // for them.
  const Case cases[] = {
      {{"--model", "missing.trcmodel", corpus},
       "result_classifier: open missing.trcmodel: no such file or directory"},
      {{"--model", "damaged.trcmodel", corpus}, "result_classifier: damaged.trcmodel: "},
      {{"--model", "lsi.trcmodel", corpus},
       "result_classifier: explain: the model in lsi.trcmodel is the trainer's LSI model (from "
       "export), which scores through its components, not through a weight per term: explain "
       "needs a model on term features (from train, or fit in Python)\n"},
      {{"--model", "m.trcmodel", "bad.csv"}, "result_classifier: bad.csv: "},
      {{"--model", "m.trcmodel", "missing.csv"}, "result_classifier: open missing.csv: "},
      {{corpus}, "result_classifier: --model is required"},
      {{"--model", "m.trcmodel", corpus, "--top", "0"}, "result_classifier: --top: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"explain"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const ChildOutcome outcome = Run(TRC_COMPANION, args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    // Only the beginning is compared, as some cases leave the detail after the file name open. A
    // shorter error text gives a shorter substr and so fails the comparison.
    EXPECT_EQ(outcome.err.substr(0, c.message.size()), c.message) << outcome.err;
  }
}

}  // namespace

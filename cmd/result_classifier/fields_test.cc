// End-to-end tests of the training file's fields and the documents' weights
// (TRC_COMPANION): a file laid out otherwise fits and scores as the default
// layout does, weights of 1 write the unweighted model file, and bad fields
// and weights are refused naming the file and line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/csv/csv.h"
#include "base/fileio/fileio.h"
#include "testing/child_process.h"
#include "testing/scratch_dir.h"

namespace {

using trc_testing::ChildOutcome;

// Each test gets its own scratch folder and the example's parsed records. WriteLayout cuts files
// with other field orders from those records, and Run starts the companion inside the folder, so
// the relative file names in the arguments resolve there.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = trc_testing::ScratchDir::Create("trc_fields");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    auto example = fileio::ReadWholeFile(TRC_EXAMPLES_DIR "/data/pair_output_1.csv");
    ASSERT_TRUE(example);
    auto records = csv::Parse(*example);
    ASSERT_TRUE(records) << records.error();
    records_ = std::move(*records);
  }

  // The example's records with fields `order` of each (a field number, or
  // -1 for a weight `weight`), as a file named `name`.
  void WriteLayout(const std::string& name, const std::vector<int>& order,
                   const std::string& weight = "1") {
    std::string out;
    for (std::size_t r = 0; r < records_.size(); ++r) {
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) out += ",";
        out += order[i] < 0 ? (r == 0 ? std::string("w") : weight)
                            : csv::QuoteField(records_[r][static_cast<std::size_t>(order[i])]);
      }
      out += "\n";
    }
    ASSERT_TRUE(dir_->Write(name, out));
  }

  ChildOutcome Run(std::vector<std::string> args) {
    trc_testing::ChildSetup setup;
    setup.program = TRC_COMPANION;
    setup.args = std::move(args);
    setup.cwd = dir_->path();
    auto outcome = trc_testing::RunChild(setup);
    // EXPECT and not ASSERT, since an ASSERT can only stand in a function that returns void; a
    // child that could not be run is recorded as a failure and gives an empty outcome.
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : ChildOutcome{};
  }

  // The report without its lines of time and file name.
  static std::string Report(const std::string& out) {
    std::string kept;
    std::size_t at = 0;
    while (at < out.size()) {
      const std::size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      // Searching backwards from position 0 can match only there, so this tests how the line
      // begins, not what it contains.
      if (line.rfind("seconds\t", 0) != 0 && line.rfind("model\t", 0) != 0) kept += line + "\n";
      // A last line without a newline is taken whole and ends the loop. As each kept line gets its
      // own newline, reports with and without a final one come out the same.
      at = end == std::string::npos ? out.size() : end + 1;
    }
    return kept;
  }

  std::string Read(const std::string& name) {
    auto bytes = fileio::ReadWholeFile(dir_->Path(name));
    // A file that cannot be read has already failed the test here, so two empty strings that
    // compare equal later cannot hide it.
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : "";
  }

  // Includes the header as record 0, which WriteLayout relies on.
  std::vector<csv::Record> records_;
  // Empty until SetUp has run, because Create can fail and its result is moved in only after the
  // check.
  std::optional<trc_testing::ScratchDir> dir_;
};

TEST_F(FieldsTest, AFileLaidOutOtherwiseFitsAndScoresAsTheDefaultLayout) {
  WriteLayout("default.csv", {0, 1, 2, 3, 4});
  WriteLayout("moved.csv", {0, 4, 3});  // key, label, text
  const ChildOutcome plain = Run({"train", "plain.trcmodel", "--data", "default.csv"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const ChildOutcome moved = Run({"train", "moved.trcmodel", "--data", "moved.csv", "--text-field",
                                  "2", "--label-field", "1"});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(Report(plain.out), Report(moved.out));
  const ChildOutcome a = Run({"score", "--model", "plain.trcmodel", "default.csv"});
  const ChildOutcome b =
      Run({"score", "--model", "moved.trcmodel", "--text-field", "2", "moved.csv"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  // Compared whole, so the scores may depend neither on the file names nor on the two example
  // fields that moved.csv leaves out.
  EXPECT_EQ(a.out, b.out);
  // The text in field 0 (the key too): the label and the text read apart.
  WriteLayout("first.csv", {3, 4});
  const ChildOutcome first = Run({"train", "first.trcmodel", "--data", "first.csv", "--text-field",
                                  "0", "--label-field", "1"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Report(plain.out), Report(first.out));
  const ChildOutcome judged = Run({"evaluate", "--model", "moved.trcmodel", "--text-field", "2",
                                   "--label-field", "1", "moved.csv"});
  const ChildOutcome judgedPlain = Run({"evaluate", "--model", "plain.trcmodel", "default.csv"});
  ASSERT_EQ(judged.status, 0) << judged.err;
  // The two runs name different models and files, so only the part from the status line on is
  // compared. If that line were missing, substr would throw and the test would fail.
  EXPECT_EQ(judged.out.substr(judged.out.find("\nstatus")),
            judgedPlain.out.substr(judgedPlain.out.find("\nstatus")));
  // check reads the same fields: the same labels, texts and verdict.
  const auto checked = [&](const std::vector<std::string>& args) {
    // Keeps the output from the labels line on; without such a line the whole output is compared,
    // so nothing is dropped unnoticed.
    ChildOutcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::size_t at = outcome.out.find("\nlabels");
    return at == std::string::npos ? outcome.out : outcome.out.substr(at);
  };
  // These check runs name no file, so the layout is written under the example's own path. The
  // second layout takes the same name, so the first check has to run before it is written.
  WriteLayout("data/pair_output_1.csv", {0, 1, 2, 3, 4});
  const std::string checkedPlain = checked({"check"});
  WriteLayout("data/pair_output_1.csv", {0, 4, 3});
  EXPECT_EQ(checked({"check", "--text-field", "2", "--label-field", "1"}), checkedPlain);
}

TEST_F(FieldsTest, WeightsOfOneWriteTheUnweightedModelAndOthersAreRecorded) {
  // Field 5 is a weight of 1 in each record. Both fits read this one file and only the second is
  // told of the field, so a difference could come only from the weights.
  WriteLayout("ones.csv", {0, 1, 2, 3, 4, -1});
  ASSERT_EQ(Run({"train", "plain.trcmodel", "--data", "ones.csv"}).status, 0);
  const ChildOutcome ones =
      Run({"train", "ones.trcmodel", "--data", "ones.csv", "--weight-field", "5"});
  ASSERT_EQ(ones.status, 0) << ones.err;
  // Byte for byte: weights of 1 must leave no trace in the model file, not even a note that a
  // weight field was given.
  EXPECT_EQ(Read("plain.trcmodel"), Read("ones.trcmodel"));
  WriteLayout("twos.csv", {0, 1, 2, 3, 4, -1}, "2.5");
  const ChildOutcome twos = Run({"train", "twos.trcmodel", "--data", "twos.csv", "--weight-field",
                                 "5", "--class-weight", "balanced"});
  ASSERT_EQ(twos.status, 0) << twos.err;
  EXPECT_NE(twos.out.find("\nweights\tper document, balanced\n"), std::string::npos) << twos.out;
  EXPECT_NE(Read("twos.trcmodel").find("\"weights\":\"per document, balanced\""),
            std::string::npos);
  // evaluate's exact fitter weighs its training parts alike.
  WriteLayout("data/pair_output_1.csv", {0, 1, 2, 3, 4, -1});
  // The baseline: the weight column is in the file, but without the flag it plays no part in the
  // fit.
  const ChildOutcome judged = Run({"evaluate", "--method", "train", "--folds", "3"});
  ASSERT_EQ(judged.status, 0) << judged.err;
  EXPECT_EQ(Run({"evaluate", "--method", "train", "--folds", "3", "--weight-field", "5"}).out,
            judged.out);
  // A weight common to all documents does not cancel out, because it scales the loss but not the
  // penalty: 3·loss + λ·penalty = 3·(loss + (λ/3)·penalty).
  WriteLayout("data/pair_output_1.csv", {0, 1, 2, 3, 4, -1}, "3");
  const ChildOutcome heavier =
      Run({"evaluate", "--method", "train", "--folds", "3", "--weight-field", "5"});
  ASSERT_EQ(heavier.status, 0) << heavier.err;
  EXPECT_NE(heavier.out, judged.out);  // the same as λ/3 unweighted, not as λ
}

TEST_F(FieldsTest, BadFieldsAndWeightsAreRefusedNamingTheFileAndLine) {
  WriteLayout("bad.csv", {0, 1, 2, 3, 4, -1}, "0");
  WriteLayout("short.csv", {0, 1, 2, 3});
  WriteLayout("halves.csv", {0, 1, 2, 3, 4, -1}, "2.5");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The expected numbers follow from the flags and the defaults. Weight field 5 needs 5 + 1 = 6
  // fields, though short.csv has the text and label fields asked for. Label field 3 clashes with
  // the text field's default of 3, which the message names though the flag was not given.
  const Case cases[] = {
      {{"train", "m", "--data", "bad.csv", "--weight-field", "5"},
       "result_classifier: bad.csv: record on line 2: parsing weight \"0\": not a finite number "
       "above 0"},
      {{"train", "m", "--data", "short.csv", "--label-field", "1", "--weight-field", "5"},
       "result_classifier: short.csv: its records have 4 fields, but at least 6 are needed: the "
       "text is field 3, the label field 1 and the weight field 5, counting from 0"},
      {{"train", "m", "--data", "short.csv", "--label-field", "3"},
       "result_classifier: train: --label-field must be another field than --text-field, not 3 "
       "as well"},
      {{"score", "--text-field", "x", "short.csv"},
       "result_classifier: score: --text-field must be a field number from 0 to 9999 (counting "
       "from 0), not x"},
      {{"train", "m", "--data", "halves.csv", "--label-field", "5", "--class-weight", "balanced"},
       "result_classifier: train: --class-weight balanced needs labels that are all 0 or 1, or "
       "classes, and label 1 is 2.5"},
      {{"evaluate", "--weight-field", "5"},
       "result_classifier: evaluate: --weight-field weighs the documents the exact fitter trains "
       "on: use it with --method train and no FILE"},
      {{"evaluate", "--method", "both", "--class-weight", "balanced"},
       "result_classifier: evaluate: --class-weight weighs the documents the exact fitter trains "
       "on: use it with --method train and no FILE"},
      {{"train", "m", "--data", "bad.csv", "--class-weight", "some"},
       "result_classifier: train: --class-weight must be none or balanced, not some"},
  };
  for (const Case& c : cases) {
    const ChildOutcome outcome = Run(c.args);
    // A refusal exits with 2 and leaves standard output empty, so a caller never takes part of a
    // report for a result. The subcommand and the expected error are printed because all cases
    // share these lines.
    EXPECT_EQ(outcome.status, 2) << c.args[0] << " " << c.error;
    EXPECT_EQ(outcome.FirstErrLine(), c.error);
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace

// End-to-end tests of result_classifier: the built command (TRC_COMPANION)
// run as a child process in a scratch directory, beside the trainer
// (TRC_TRAINER) that makes its model.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/csv/csv.h"
#include "base/fileio/fileio.h"
#include "base/numtext/format_float.h"
#include "termmodel/model/class_fit.h"
#include "termmodel/model/term_model.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/scratch_dir.h"
#include "trainer/scoring/model_file.h"
#include "trainer/training/stages.h"

namespace {

using trc_testing::ChildOutcome;

// Gives each test a scratch directory with a data/ folder, and helpers that run the trainer or the
// companion there as child processes. The usual order is a corpus (UseExampleCorpus or
// WriteTraining), then Train where the weight files are needed, then Companion, whose exit status,
// standard output and standard error the test judges. Files are named relative to the scratch
// directory, because that is the children's working directory.
class CompanionTest : public ::testing::Test {
 protected:
  // GoogleTest skips the test body when SetUp fails fatally, so the tests may use dir_ without
  // checking it. The member is an optional because the directory comes from a Create call that can
  // fail and so cannot be made in the constructor's initialisers.
  void SetUp() override {
    auto dir = trc_testing::ScratchDir::Create("trc_companion");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    ASSERT_TRUE(dir_->MakeDirs("data"));
  }

  // Replaces the training file but leaves weight files from an earlier Train in place; the tests
  // on refused weights depend on that mismatch. A failed ASSERT ends this helper and marks the
  // test as failed, but the calling test goes on with its next statement.
  void WriteTraining(const std::string& content) {
    ASSERT_TRUE(dir_->Write("data/pair_output_1.csv", content));
  }
  // Copies the example corpus into the scratch directory. Many expected numbers below rest on its
  // contents: 400 records, 320 labels 0 and 80 labels 1, a vocabulary of 1,159 words and 2,148
  // stored entries. A change to the example file means working those numbers out again.
  void UseExampleCorpus() {
    auto example = fileio::ReadWholeFile(TRC_EXAMPLES_DIR "/data/pair_output_1.csv");
    ASSERT_TRUE(example);
    WriteTraining(*example);
  }
  // Runs the trainer without arguments, so it takes data/pair_output_1.csv from the working
  // directory and leaves data/clf.weights and data/tfidf.weights, which score, export and evaluate
  // FILE read when no --model is given. The corpus must have been written before.
  void Train() {
    ChildOutcome trained = Run(TRC_TRAINER, {});
    ASSERT_EQ(trained.status, 0) << trained.out << trained.err;
  }

  // Runs a program in the scratch directory and returns its exit status and both captured streams.
  // The prepare function and the extra environment entries let a test limit file sizes, redirect
  // standard output or preload a fault. A child that could not be run is a failed expectation and
  // gives a default outcome, so the caller still has a value to look at.
  ChildOutcome Run(const std::string& program, std::vector<std::string> args,
                   std::string input = "", std::function<bool()> prepare = {},
                   std::vector<std::string> env = {}) {
    trc_testing::ChildSetup setup;
    setup.program = program;
    setup.args = std::move(args);
    setup.env = std::move(env);
    setup.cwd = dir_->path();
    setup.input = std::move(input);
    setup.prepare = std::move(prepare);
    auto outcome = trc_testing::RunChild(setup);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : ChildOutcome{};
  }
  ChildOutcome Companion(std::vector<std::string> args, std::string input = "",
                         std::function<bool()> prepare = {}) {
    return Run(TRC_COMPANION, std::move(args), std::move(input), std::move(prepare));
  }

  // The rows `score --model MODEL --probability` prints for the training
  // file, after its header, which must be `header`.
  std::vector<std::string> ProbabilityRows(const std::string& model, const std::string& header) {
    // This helper returns a value, and GoogleTest's ASSERT macros work in void functions, so the
    // checks here are EXPECTs. A failed run therefore shows up twice: as a bad status here and as
    // missing rows in the caller.
    ChildOutcome scored =
        Companion({"score", "--model", model, "--probability", "data/pair_output_1.csv"});
    EXPECT_EQ(scored.status, 0) << scored.err;
    std::istringstream lines(scored.out);
    std::string row;
    std::getline(lines, row);
    EXPECT_EQ(row, header);
    std::vector<std::string> rows;
    while (std::getline(lines, row)) rows.push_back(row);
    return rows;
  }

  // The value of the "name<TAB>value" line `name` of a report.
  static std::string Field(const std::string& report, const std::string& name) {
    // Matches the name together with its tab, so that a name which is the start of a longer one
    // does not match it. What follows the first tab is returned whole, further columns included:
    // the line "accuracy, 0.8425, 0.8" with tabs between gives "0.8425", a tab and "0.8". The
    // first matching line wins, and "(missing)" lets a test state that a line must be absent.
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(name + "\t", 0) == 0) return line.substr(name.size() + 1);
    }
    return "(missing)";
  }

  // Filled by SetUp; the helpers dereference it without a check.
  std::optional<trc_testing::ScratchDir> dir_;
};

// Runs the command in a directory without a training file or weights, one row a convention: help
// and version go to standard output with status 0, bad usage goes to standard error with status 2.
// The row "no training file" expects text on both streams, because check prints the file's name
// before it reports the problem.
TEST_F(CompanionTest, CommandLineConventions) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string outHas;  // empty: standard output must be empty
    std::string errHas;  // empty: standard error must be empty
  } cases[] = {
      {"version", {"--version"}, 0, "result_classifier 1.1.0\n", ""},
      {"help", {"--help"}, 0, "Subcommands:", ""},
      {"subcommand help", {"score", "--help"}, 0, "--model", ""},
      {"no subcommand", {}, 2, "", "result_classifier: a subcommand is required: check, score"},
      {"unknown subcommand", {"bogus"}, 2, "", "not expected: bogus"},
      {"unknown option", {"--frobnicate"}, 2, "", "result_classifier: "},
      {"score without FILE", {"score"}, 2, "", "FILE is required"},
      {"holdout out of range", {"evaluate", "--holdout", "1.5"}, 2, "", "--holdout"},
      {"split options with FILE",
       {"evaluate", "x.csv", "--folds", "3"},
       2,
       "",
       "do not go with FILE"},
      {"model without FILE", {"evaluate", "--model", "m"}, 2, "", "--model needs a labelled FILE"},
      {"method with FILE", {"evaluate", "x.csv", "--method", "both"}, 2, "", "do not go with FILE"},
      {"fitter options for the trainer",
       {"evaluate", "--lambda", "2"},
       2,
       "",
       "need --method train or both"},
      {"the loss for the trainer",
       {"evaluate", "--method", "trainer", "--loss", "logistic"},
       2,
       "",
       "need --method train or both"},
      {"classes for the trainer", {"evaluate", "--classes"}, 2, "", "need --method train or both"},
      {"classes with FILE", {"evaluate", "x.csv", "--no-classes"}, 2, "", "do not go with FILE"},
      {"unknown method", {"evaluate", "--method", "sgd"}, 2, "", "--method"},
      {"lambda not above 0",
       {"evaluate", "--method", "train", "--lambda", "0"},
       2,
       "",
       "evaluate: --lambda must be a finite number above 0, or auto, not 0"},
      {"missing directory",
       {"-C", "/nonexistent/dir", "check"},
       2,
       "",
       "result_classifier: chdir /nonexistent/dir: no such file or directory"},
      {"no training file",
       {"check"},
       2,
       "file\tdata/pair_output_1.csv\n",
       "open data/pair_output_1.csv: no such file or directory"},
      {"no weight files",
       {"score", "-"},
       2,
       "",
       "open data/tfidf.weights: no such file or directory (train a model first)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOutcome got = Companion(c.args);
    EXPECT_EQ(got.status, c.status) << got.err;
    // The empty case needs its own branch, since searching for an empty string succeeds in any
    // text and would let unwanted output through.
    if (c.outHas.empty())
      EXPECT_EQ(got.out, "");
    else
      EXPECT_NE(got.out.find(c.outHas), std::string::npos) << got.out;
    if (c.errHas.empty())
      EXPECT_EQ(got.err, "");
    else
      EXPECT_NE(got.err.find(c.errHas), std::string::npos) << got.err;
  }
}

// The options that split the training file or set what is fitted on it mean
// nothing when a FILE is judged: each is refused there, never ignored.
TEST_F(CompanionTest, EvaluateWithFileRefusesTheOptionsOfTheMethod) {
  // The record is well formed and has a label, so the option is what is left to refuse. No model
  // has been trained here either; the expected message shows that the options are judged before
  // missing weight files are reported.
  ASSERT_TRUE(dir_->Write("docs.csv", "id,a,b,text,label\n1,,,cat,1\n"));
  const std::vector<std::vector<std::string>> options = {
      {"--seed", "7"},       {"--seed", "0"},         {"--holdout", "0.5"}, {"--folds", "3"},
      {"--method", "train"}, {"--method", "trainer"}, {"--normalise"},      {"--no-normalise"},
      {"--ngrams", "2"},     {"--components", "3"},   {"--lambda", "2"},    {"--lambda", "auto"},
  };
  // Both a named file and standard input count as FILE. With the twelve options this makes 24
  // runs. "--method trainer" names the default and is refused like the others: what matters is
  // that the option was given, not whether its value changes anything.
  for (const std::string file : {"docs.csv", "-"}) {
    for (const auto& option : options) {
      std::vector<std::string> args = {"evaluate", file};
      args.insert(args.end(), option.begin(), option.end());
      SCOPED_TRACE(file + " " + option.front());
      ChildOutcome got = Companion(args, "id,a,b,text,label\n1,,,cat,1\n");
      EXPECT_EQ(got.status, 2);
      EXPECT_EQ(got.out, "");
      EXPECT_NE(got.err.find("they do not go with FILE"), std::string::npos) << got.err;
    }
  }
}

// Follows one trained model through the ways of feeding score: a file, standard input, a file
// without a label column and an exported model file. The same data must give the same bytes, and
// the line column must name the physical line on which a record starts.
TEST_F(CompanionTest, ScoresEveryRecordInOrderFromAFileStandardInputOrAModelFile) {
  UseExampleCorpus();
  Train();
  const std::string docs =
      "id,a,b,text,label\n"
      "\"x,1\",,,\"Library for parsing\nXML documents\",1\n"
      "plain,,,,0\n"
      "\n"
      "unknown,,,zzqx wqzy,0\n";
  ASSERT_TRUE(dir_->Write("docs.csv", docs));
  ChildOutcome fromFile = Companion({"score", "docs.csv"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(fromFile.err, "");
  std::istringstream lines(fromFile.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // Splitting at line breaks works here because no id in docs.csv holds one: a header and three
  // records make four rows.
  ASSERT_EQ(rows.size(), 4u) << fromFile.out;
  EXPECT_EQ(rows[0], "line,id,score");
  EXPECT_EQ(rows[1].rfind("2,\"x,1\",", 0), 0u);
  // Empty texts and texts of unknown words score θ(0), the first number of
  // data/clf.weights.
  auto theta = dir_->Read("data/clf.weights");
  ASSERT_TRUE(theta);
  // Skips the file's first character and takes what stands before the first comma. With the comma
  // at index 5, four characters are taken, from index 1 to 4. The digits are compared as text, so
  // score must print the number as the weight file writes it.
  const std::string bias = theta->substr(1, theta->find(',') - 1);
  EXPECT_EQ(rows[2], "4,plain," + bias);
  EXPECT_EQ(rows[3], "6,unknown," + bias);

  EXPECT_EQ(Companion({"score", "-"}, docs).out, fromFile.out);

  // Scoring needs no label, but the text: 4 fields are enough, fewer are
  // refused before anything is printed.
  ASSERT_TRUE(dir_->Write("four.csv", "id,a,b,text\nk,,,zzqx\n"));
  ChildOutcome four = Companion({"score", "four.csv"});
  EXPECT_EQ(four.status, 0) << four.err;
  EXPECT_EQ(four.out, "line,id,score\n2,k," + bias + "\n");
  // Three widths below the minimum, with one, two and three fields. The text is the fourth field,
  // so these records have none; an empty standard output shows that the header row was held back
  // too.
  for (const char* fewer : {"id\n1\n", "id,a\n1,x\n", "id,a,b\n1,x,y\n"}) {
    SCOPED_TRACE(fewer);
    ASSERT_TRUE(dir_->Write("fewer.csv", fewer));
    ChildOutcome got = Companion({"score", "fewer.csv"});
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_NE(got.err.find("fewer.csv: its records have "), std::string::npos) << got.err;
    EXPECT_NE(got.err.find(", but at least 4 are needed"), std::string::npos) << got.err;
  }

  // The export is made from the weights just trained, so both ways of scoring start from the same
  // numbers, and their outputs are compared as text.
  ChildOutcome exported = Companion({"export", "model.trcmodel"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  ChildOutcome corpus = Companion({"score", "data/pair_output_1.csv"});
  ChildOutcome withModel =
      Companion({"score", "--model", "model.trcmodel", "data/pair_output_1.csv"});
  ASSERT_EQ(withModel.status, 0) << withModel.err;
  EXPECT_EQ(withModel.out, corpus.out);  // bit for bit
  // A header and 400 records make 401 line ends; this also guards against two empty outputs being
  // equal.
  EXPECT_EQ(std::count(corpus.out.begin(), corpus.out.end(), '\n'), 401);

  // A damaged model file is refused, never read into wrong scores.
  auto bytes = dir_->Read("model.trcmodel");
  ASSERT_TRUE(bytes);
  // Half of a good file still begins like a model file, so the refusal has to come from noticing
  // that the rest is gone.
  ASSERT_TRUE(dir_->Write("cut.trcmodel", bytes->substr(0, bytes->size() / 2)));
  ChildOutcome cut = Companion({"score", "--model", "cut.trcmodel", "docs.csv"});
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(cut.out, "");
  EXPECT_NE(cut.err.find("damaged or truncated"), std::string::npos) << cut.err;

  // Field 0, the header's too, is written as a field that reads back as
  // itself; a lone record is data, named by the line it starts on.
  const std::string awkward =
      "\"the \"\"id\"\", first\",a,b,text\n"
      "\"say \"\"hi\"\"\",,,cat\n"
      " spaced ,,,dog\n"
      "\"a,b\",,,fish\n"
      "\"two\nlines\",,,emu\n"
      ",,,owl\n"
      "\"\"\"\",,,yak\n"
      "\"cr\rin\",,,elk\n";
  ASSERT_TRUE(dir_->Write("awkward.csv", awkward));
  ChildOutcome quoted = Companion({"score", "awkward.csv"});
  ASSERT_EQ(quoted.status, 0) << quoted.err;
  // The output is read back with the CSV parser instead of being split at line breaks, because the
  // ids now hold commas, quotes and line breaks themselves.
  auto table = csv::Parse(quoted.out);
  ASSERT_TRUE(table) << table.error() << "\n" << quoted.out;
  const std::vector<std::pair<std::string, std::string>> want = {
      {"line", "the \"id\", first"}, {"2", "say \"hi\""}, {"3", " spaced "}, {"4", "a,b"},
      {"5", "two\nlines"},           {"7", ""},           {"8", "\""},       {"9", "cr\rin"},
  };
  ASSERT_EQ(table->size(), want.size()) << quoted.out;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ((*table)[i].size(), 3u) << quoted.out;
    EXPECT_EQ((*table)[i][0], want[i].first);
    EXPECT_EQ((*table)[i][1], want[i].second);
  }

  ASSERT_TRUE(dir_->Write("lone.csv", "\r\n\nsolo,,,cat\n"));
  ChildOutcome lone = Companion({"score", "lone.csv"});
  ASSERT_EQ(lone.status, 0) << lone.err;
  EXPECT_EQ(lone.out.rfind("line,field0,score\n3,solo,", 0), 0u) << lone.out;
}

// Weight files belong to one training file. Scoring with weights from a different corpus would
// give plausible but meaningless numbers, so the command must notice and print no row.
TEST_F(CompanionTest, RefusesWeightFilesOfAnotherTrainingFile) {
  UseExampleCorpus();
  Train();
  // Written after Train, so data/ now holds the example's weights beside a corpus of three other
  // records.
  WriteTraining("id,a,b,text,label\n1,,,cat dog,1\n2,,,dog fish,0\n3,,,fish emu,1\n");
  ChildOutcome got = Companion({"score", "data/pair_output_1.csv"});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_NE(got.err.find("were not trained on data/pair_output_1.csv"), std::string::npos)
      << got.err;
}

// Covers the two uses of evaluate: with FILE it judges the model in data/, without FILE it trains
// and judges on parts of the training file. The second use must leave data/ as it was.
TEST_F(CompanionTest, EvaluatesTheModelAndTheMethodWithoutWritingData) {
  UseExampleCorpus();
  Train();
  // The listing holds names, so the comparison at the end catches files that were added or removed
  // in data/.
  const std::vector<std::string> before = dir_->List("data");
  ChildOutcome model = Companion({"evaluate", "data/pair_output_1.csv"});
  ASSERT_EQ(model.status, 0) << model.err;
  EXPECT_EQ(Field(model.out, "records"), "400");
  EXPECT_EQ(Field(model.out, "status"), "ok");
  // The model is right on 337 of 400 records, 0.8425. The baseline predicts 0 throughout and is
  // right on the 320 labels 0, 0.8. With 307 true negatives this leaves 30 true positives, 13
  // false positives and 50 false negatives.
  EXPECT_EQ(Field(model.out, "accuracy"), "0.8425\t0.8");  // model, then always 0
  EXPECT_EQ(Field(model.out, "true_negatives"), "307\t320");
  // The baseline's column: the labels' own mean has R² 0 on them, and the
  // majority class (0) is predicted whatever the threshold, though the mean
  // (0.2) is above this one.
  const auto baseline = [](const std::string& row) { return row.substr(row.rfind('\t') + 1); };
  // The last column is the baseline's; the lambda above cuts it out after the last tab.
  EXPECT_EQ(baseline(Field(model.out, "r2")), "0");
  ChildOutcome low = Companion({"evaluate", "data/pair_output_1.csv", "--threshold", "0.1"});
  ASSERT_EQ(low.status, 0) << low.err;
  for (const auto& [measure, value] : {std::pair<std::string, std::string>{"accuracy", "0.8"},
                                       {"true_negatives", "320"},
                                       {"false_negatives", "80"},
                                       {"true_positives", "0"}}) {
    EXPECT_EQ(baseline(Field(low.out, measure)), value) << measure;
  }

  // Without --folds a fifth of the 400 records is held out, which gives the 80 below. The picture
  // is asked for here and not in the repeat run, so the comparison of outputs also shows that
  // --svg leaves the printed report unchanged.
  ChildOutcome heldOut = Companion({"evaluate", "--svg", "picture.svg"});
  ASSERT_EQ(heldOut.status, 0) << heldOut.err;
  EXPECT_EQ(Field(heldOut.out, "records"), "80");
  // The training part's mean on the held-out part: worse than their own mean.
  EXPECT_LT(std::stod(baseline(Field(heldOut.out, "r2"))), 0) << heldOut.out;
  EXPECT_EQ(Companion({"evaluate"}).out, heldOut.out);  // deterministic
  // Another seed splits the file differently. If this came out equal, the seed would not be
  // reaching the split.
  EXPECT_NE(Companion({"evaluate", "--seed", "2"}).out, heldOut.out);
  auto svg = dir_->Read("picture.svg");
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("<svg"), std::string::npos);
  // In cross-validation each record is held out once, so the figures cover the 400 records and not
  // the 80 of a single split.
  ChildOutcome folds = Companion({"evaluate", "--folds", "4"});
  EXPECT_EQ(Field(folds.out, "records"), "400");
  EXPECT_EQ(dir_->List("data"), before);
}

// --method both: the trainer's figures as evaluate alone gives them, the
// exact fitter's beside them, on the same split; the picture draws both
// ROC curves, each named with its AUC.
TEST_F(CompanionTest, EvaluatesBothMethodsSideBySide) {
  UseExampleCorpus();
  // A fixed λ leaves out the fitter's own cross-validation, so the runs "train" and "both" fit
  // with the same penalty. It is written with an equals sign, as one argument.
  const std::string fitter = "--lambda=1";
  ChildOutcome trainer = Companion({"evaluate", "--folds", "3"});
  ChildOutcome train = Companion({"evaluate", "--folds", "3", "--method", "train", fitter});
  ChildOutcome both =
      Companion({"evaluate", "--folds", "3", "--method", "both", fitter, "--svg", "roc.svg"});
  // The method line names the split, so its being equal in the three reports is a condition for
  // comparing their figures column by column.
  for (const ChildOutcome* got : {&trainer, &train, &both}) {
    ASSERT_EQ(got->status, 0) << got->err;
    EXPECT_EQ(got->err, "");
    EXPECT_EQ(Field(got->out, "method"), Field(trainer.out, "method"));
  }
  EXPECT_EQ(Field(both.out, "measure"), "trainer\ttrain\tbaseline");
  EXPECT_EQ(Field(both.out, "status"), "ok\tok");
  EXPECT_EQ(Field(train.out, "whole_file_training"), "(missing)");
  EXPECT_EQ(Field(both.out, "whole_file_training"), "will settle");
  // Each row: the trainer's value, the exact fitter's, the baseline's.
  for (const char* measure : {"rmse", "r2", "roc_auc", "true_positives"}) {
    SCOPED_TRACE(measure);
    const std::string alone = Field(trainer.out, measure);
    const std::string fitted = Field(train.out, measure);
    const std::string model = alone.substr(0, alone.find('\t'));
    // The expected row is put together from the single runs. If the trainer alone gives 0.3 and
    // baseline 0.4, and the fitter alone gives 0.2 and 0.4, the row must read 0.3, 0.2, 0.4: the
    // trainer's value, the fitter's first column, then what followed the trainer's value, which
    // begins with its tab.
    EXPECT_EQ(Field(both.out, measure),
              model + "\t" + fitted.substr(0, fitted.find('\t')) + alone.substr(model.size()));
  }
  auto svg = dir_->Read("roc.svg");
  ASSERT_TRUE(svg);
  std::size_t curves = 0;
  // Counts the curves by searching again one character past the last hit until nothing is found.
  for (std::size_t at = svg->find("<polyline"); at != std::string::npos;
       at = svg->find("<polyline", at + 1))
    ++curves;
  // The two ROC curves, and the reliability curve of train's probabilities
  // (the trainer's model has none).
  EXPECT_EQ(curves, 3u);
  EXPECT_NE(svg->find(">train: a bin (dot area: its documents)</text>"), std::string::npos);
  EXPECT_EQ(svg->find(">trainer: a bin"), std::string::npos);
  // The conversion to a number stops at the first tab, so the whole row gives the trainer's AUC
  // and the rest after the tab gives the fitter's.
  const std::string auc = Field(both.out, "roc_auc");
  for (const auto& [name, value] :
       {std::pair{"trainer", std::stod(auc)},
        std::pair{"train", std::stod(auc.substr(auc.find('\t') + 1))}}) {
    // The legend shows the AUC with three decimals, so the expected text is formatted from the
    // report's longer number. This ties the picture to the figures.
    char legend[64];
    std::snprintf(legend, sizeof legend, ">%s (AUC %.3f)</text>", name, value);
    EXPECT_NE(svg->find(legend), std::string::npos) << legend << "\n" << *svg;
  }
  EXPECT_NE(svg->find("(trainer, train)</title>"), std::string::npos);
}

// 100 documents, ten of which repeat a rare word `repeats` times: the more,
// the stronger the strongest component.
std::string ZebraCorpus(int repeats) {
  // Builds 100 records with one of 26 made-up words each, from "wordax" to "wordzx", by the record
  // number modulo 26. Records 0 to 9 also get "zebra" repeated, so that word occurs in ten texts
  // whatever the count. A record's label is 1 when its number is divisible by 3, which makes 34
  // ones and 66 zeros.
  std::string csv = "id,a,b,text,label\n";
  for (int d = 0; d < 100; ++d) {
    std::string text = "word" + std::string(1, static_cast<char>('a' + d % 26)) + "x";
    for (int r = 0; d < 10 && r < repeats; ++r) text += " zebra";
    csv += std::to_string(d) + ",,," + text + "," + std::to_string(d % 3 == 0) + "\n";
  }
  return csv;
}

// Far past what the passes can take: the trainer stops ("Learning diverged").
std::string DivergingCorpus() { return ZebraCorpus(300); }

// Checks the prediction against what then happens: for the corpus that is said to diverge, the
// trainer, evaluate and train are run on the same file. A change to the stability estimate has to
// keep these in agreement.
TEST_F(CompanionTest, CheckPredictsWhetherTrainingSettles) {
  UseExampleCorpus();
  ChildOutcome settles = Companion({"check"});
  ASSERT_EQ(settles.status, 0) << settles.err;
  EXPECT_EQ(Field(settles.out, "training"), "will settle");
  // Words by documents, in that order.
  EXPECT_EQ(Field(settles.out, "matrix"), "1159 x 400");
  EXPECT_EQ(Field(settles.out, "labels_binary"), "yes");
  EXPECT_EQ(Field(settles.out, "nonzeros"), "2148");
  EXPECT_EQ(Field(settles.out, "alternative"), "(missing)");

  WriteTraining(DivergingCorpus());
  ChildOutcome diverges = Companion({"check"});
  // Exit status 1 stands for a readable file on which training will not settle; standard error is
  // attached to the message in case the file was refused instead.
  ASSERT_EQ(diverges.status, 1) << diverges.err;
  EXPECT_EQ(Field(diverges.out, "training").rfind("will diverge", 0), 0u) << diverges.out;
  // The last line offers the fitter that cannot diverge, and it does fit.
  const std::string alternative =
      "alternative\tresult_classifier train fits this file (least squares on TF-IDF, cannot "
      "diverge): about ";
  // Makes sure that the report is long enough for the index arithmetic below.
  ASSERT_GT(diverges.out.size(), alternative.size());
  // Cuts out the last line. The search for a line break starts two characters before the end,
  // which skips the report's final one and finds the end of the line before; one past it the last
  // line begins.
  EXPECT_EQ(diverges.out.substr(diverges.out.rfind('\n', diverges.out.size() - 2) + 1,
                                alternative.size()),
            alternative)
      << diverges.out;
  EXPECT_EQ(diverges.out.substr(diverges.out.size() - 3), " s\n");
  ChildOutcome fitted = Companion({"train", "m.trcmodel"});
  EXPECT_EQ(fitted.status, 0) << fitted.err;
  EXPECT_EQ(Field(fitted.out, "documents"), "100");
  ChildOutcome trainer = Run(TRC_TRAINER, {});
  EXPECT_EQ(trainer.status, 2);
  EXPECT_NE(trainer.err.find("Learning diverged"), std::string::npos);
  // Divergence is a finding of the evaluation and not a failure of the command, so the exit status
  // is 0. With no figures to show, the table's header row is left out as well.
  ChildOutcome evaluated = Companion({"evaluate"});
  ASSERT_EQ(evaluated.status, 0) << evaluated.err;
  EXPECT_EQ(Field(evaluated.out, "status"), "diverged");
  EXPECT_EQ(Field(evaluated.out, "measure"), "(missing)");

  // A byte-order mark and semicolons: the likely causes are named.
  WriteTraining("\xEF\xBB\xBFid;a;b;text;label\n1;x;y;cat dog;1\n");
  ChildOutcome odd = Companion({"check"});
  EXPECT_EQ(odd.status, 2);
  EXPECT_NE(odd.out.find("finding\t"), std::string::npos);
  EXPECT_NE(odd.out.find("byte-order mark"), std::string::npos) << odd.out;
  EXPECT_NE(odd.out.find("semicolon"), std::string::npos) << odd.out;
  EXPECT_NE(odd.err.find("at least 5 are needed"), std::string::npos) << odd.err;
}

// check's exit status is its verdict: 0 settles, 1 will not settle, 2 the
// trainer cannot read the file.
TEST_F(CompanionTest, CheckExitStatusIsItsVerdict) {
  auto example = fileio::ReadWholeFile(TRC_EXAMPLES_DIR "/data/pair_output_1.csv");
  ASSERT_TRUE(example);
  // Takes the first 2,000 bytes, cuts them back to the last complete line and turns the line feeds
  // into carriage returns. Without the second step the sample could end inside a record and fail
  // for another reason.
  std::string crOnly = example->substr(0, 2000);
  crOnly = crOnly.substr(0, crOnly.rfind('\n') + 1);
  for (char& c : crOnly) c = c == '\n' ? '\r' : c;
  // The column training_line is a prefix of the verdict, or Field's "(missing)" where the
  // inspection ended before one. A file can carry a verdict and still exit with 2: a bad label
  // leaves the texts usable, so "will settle" is printed before the label is reported.
  const struct {
    const char* name;
    std::string training;
    int status;
    std::string training_line;  // the verdict line, when there is one
    std::string errHas;
  } cases[] = {
      {"settles", *example, 0, "will settle", ""},
      {"diverges", DivergingCorpus(), 1, "will diverge", ""},
      {"ragged record", "id,a,b,text,label\n1,,,cat dog,1\n2,,,dog fish\n", 2, "(missing)",
       "record on line 3: wrong number of fields (expected 5, found 4)"},
      {"bad label", "id,a,b,text,label\n1,,,cat dog,yes\n2,,,dog fish,0\n", 2, "will settle",
       "record on line 2: parsing label \"yes\": invalid syntax"},
      {"no counted word", "id,a,b,text,label\n1,,,the,1\n2,,,a,0\n", 2, "(missing)",
       "has a word to count"},
      {"cr line ends", crOnly, 2, "will settle", "see the finding lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTraining(c.training);
    ChildOutcome got = Companion({"check"});
    EXPECT_EQ(got.status, c.status) << got.out << got.err;
    // Compares a prefix, since the line for a diverging corpus goes on with its cause in brackets.
    EXPECT_EQ(Field(got.out, "training").substr(0, c.training_line.size()), c.training_line);
    EXPECT_NE(got.err.find(c.errHas), std::string::npos) << got.err;
  }
  WriteTraining(crOnly);
  EXPECT_NE(Companion({"check"}).out.find("finding\tthe file ends its lines in a bare CR"),
            std::string::npos);
}

// No output is lost without a word: every subcommand, --help and --version
// end in exit status 2 with the cause when standard output fails.
TEST_F(CompanionTest, AFailedWriteToStandardOutputIsAnError) {
  UseExampleCorpus();
  Train();
  // Seven command lines that between them print through the parser's help and version text and
  // through three subcommands. With the three sinks below this makes 21 runs.
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"--help"},
      {"evaluate", "--help"},
      {"check"},
      {"score", "data/pair_output_1.csv"},
      {"evaluate", "data/pair_output_1.csv"},
      {"evaluate", "--folds", "2"},
  };
  // A full device fails the write itself. A closed pipe gives an error when SIGPIPE is ignored;
  // with the default action the signal ends the process before it can say anything, so the
  // expected status is 128 plus the signal's number and standard error is empty.
  const struct {
    const char* name;
    std::function<bool()> prepare;
    int status;
    std::string err;
  } sinks[] = {
      {"full device", trc_testing::StdoutToFullDevice, 2,
       "result_classifier: write standard output: no space left on device\n"},
      {"closed pipe, SIGPIPE ignored", [] { return trc_testing::StdoutToClosedPipe(SIG_IGN); }, 2,
       "result_classifier: write standard output: broken pipe\n"},
      {"closed pipe", [] { return trc_testing::StdoutToClosedPipe(SIG_DFL); }, 128 + SIGPIPE, ""},
  };
  for (const auto& sink : sinks) {
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(sink.name) + ": " + args[0] + " " + args.back());
      ChildOutcome got = Companion(args, "", sink.prepare);
      // The message is compared whole, so a second complaint about the same failure would be
      // caught as well.
      EXPECT_EQ(got.status, sink.status);
      EXPECT_EQ(got.err, sink.err);
    }
  }
}

// Inputs to score and evaluate FILE are sniffed as they stream: what cannot
// be read is refused with its cause, a byte-order mark is skipped with a
// note, many bytes that are not UTF-8 get a warning, and another separator is
// named.
TEST_F(CompanionTest, InputEncodingsAreNamedForScoreAndEvaluate) {
  UseExampleCorpus();
  Train();
  const std::string header = "id,a,b,text,label\n";
  const std::string docs = header + "x1,,,Library for parsing XML,1\nx2,,,a game,0\n";
  std::string utf16;
  // Builds little-endian UTF-16 by hand. The two bytes of the mark are 0x80 or above and are
  // copied as they are; each ASCII character gets a zero byte after it, so "id" becomes 69 00 64
  // 00. Forty characters are enough, as the mark comes first.
  for (const char c : "\xFF\xFE" + docs.substr(0, 40)) {
    utf16 += c;
    if (static_cast<unsigned char>(c) < 0x80) utf16 += '\0';
  }
  std::string crOnly = docs;
  for (char& c : crOnly) c = c == '\n' ? '\r' : c;
  // The same encoding without its mark, which has to be recognised by its zero bytes. The braces
  // build a string of two characters, the letter and the NUL.
  std::string noBomUtf16;
  for (const char c : docs) noBomUtf16 += std::string{c, '\0'};
  const std::string latin1 = header + "x1,,,caf\xE9 na\xEFve r\xE9sum\xE9 library,1\n";
  std::string semicolons = docs;
  for (char& c : semicolons) c = c == ',' ? ';' : c;
  // Status 0 goes with a note or a warning and rows as usual; status 2 is a refusal. The message
  // is searched for instead of compared, because some of them go on with advice.
  const struct {
    const char* name;
    std::string input;
    int status;
    std::string outStarts;  // of score's output
    std::string errHas;
  } cases[] = {
      {"utf-16 with its mark", utf16, 2, "",
       "starts with a UTF-16 byte-order mark: it is UTF-16 text"},
      {"utf-16 without a mark", noBomUtf16, 2, "",
       "holds a NUL byte on line 1: it is probably UTF-16 text; save it as UTF-8"},
      {"cr line ends", crOnly, 2, "", "ends its lines in a bare CR"},
      {"utf-8 byte-order mark", "\xEF\xBB\xBF" + docs, 0, "line,id,score\n2,x1,",
       "note: docs.csv starts with a UTF-8 byte-order mark; it was skipped"},
      {"byte-order mark before a quoted header", "\xEF\xBB\xBF\"id\"" + docs.substr(2), 0,
       "line,id,score\n2,x1,", "note: docs.csv starts with a UTF-8 byte-order mark"},
      {"latin-1", latin1, 0, "line,id,score\n2,x1,",
       "warning: docs.csv holds 4 bytes that are not valid UTF-8 (the first on line 2: 0xE9"},
      {"semicolons", semicolons, 2, "", "the fields seem to be separated by semicolons"},
      {"ragged record", docs + "x3,,,text\n", 2, "line,id,score\n2,x1,",
       "docs.csv: record on line 4: wrong number of fields (expected 5, found 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dir_->Write("docs.csv", c.input));
    ChildOutcome score = Companion({"score", "docs.csv"});
    EXPECT_EQ(score.status, c.status) << score.err;
    // In the case "ragged record" the status is 2 and yet rows are expected: score writes while it
    // reads, so the rows before the bad record are already out when it is found.
    EXPECT_EQ(score.out.substr(0, c.outStarts.size()), c.outStarts) << score.out;
    // One cause gives one line, even where an input could trip several of the checks.
    EXPECT_EQ(std::count(score.err.begin(), score.err.end(), '\n'), 1) << score.err;
    EXPECT_NE(score.err.find(c.errHas), std::string::npos) << score.err;
    // No NUL from a UTF-16 input may end up in the output.
    EXPECT_EQ(score.out.find('\0'), std::string::npos);
    ChildOutcome evaluate = Companion({"evaluate", "docs.csv"});
    EXPECT_EQ(evaluate.status, c.status) << evaluate.err;
    EXPECT_NE(evaluate.err.find(c.errHas), std::string::npos) << evaluate.err;
    // The same bytes through standard input. The status and the rows are compared but not the
    // message, since the expected texts name docs.csv.
    ChildOutcome piped = Companion({"score", "-"}, c.input);
    EXPECT_EQ(piped.status, c.status) << piped.err;
    EXPECT_EQ(piped.out, score.out);
  }
}

// Numbers out of range are refused, not wrapped or carried into the figures;
// the figures that are printed are exact.
TEST_F(CompanionTest, RefusesOutOfRangeOptionsAndReportsExactFigures) {
  UseExampleCorpus();
  Train();
  // Despite its name the file has one record after the header. It is used at the end, where
  // scoring has to get as far as reading the weights.
  ASSERT_TRUE(dir_->Write("header_only.csv", "id,a,b,text,label\n1,,,cat,1\n"));
  ASSERT_TRUE(dir_->Write("empty.csv", ""));
  // The bounds are tested from both sides: 2^64 is refused here, and 2^64 - 1 is accepted below
  // the loop. For the held-out share both 0 and 1 are refused, since one part of the split would
  // be empty.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string errHas;
  } refused[] = {
      {"negative seed", {"evaluate", "--seed", "-1"}, 2, "--seed: must be a whole number"},
      {"seed past 64 bits",
       {"evaluate", "--seed", "99999999999999999999"},
       2,
       "from 0 to 18446744073709551615"},
      {"seed 2^64", {"evaluate", "--seed", "18446744073709551616"}, 2, "--seed"},
      {"threshold nan",
       {"evaluate", "data/pair_output_1.csv", "--threshold", "nan"},
       2,
       "--threshold: a finite number is needed"},
      {"threshold inf",
       {"evaluate", "data/pair_output_1.csv", "--threshold", "-inf"},
       2,
       "--threshold: a finite number is needed"},
      {"holdout 0", {"evaluate", "--holdout", "0"}, 2, "strictly between 0 and 1"},
      {"holdout 1", {"evaluate", "--holdout", "1"}, 2, "strictly between 0 and 1"},
      {"empty labelled file",
       {"evaluate", "empty.csv"},
       2,
       "empty.csv holds no record: there is nothing to evaluate"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ChildOutcome got = Companion(c.args);
    EXPECT_EQ(got.status, c.status) << got.out;
    EXPECT_EQ(got.out, "");
    EXPECT_NE(got.err.find(c.errHas), std::string::npos) << got.err;
  }

  ChildOutcome largest = Companion({"evaluate", "--seed", "18446744073709551615"});
  EXPECT_EQ(largest.status, 0) << largest.err;
  // A share of 0.001 of 400 records is 0.4, which is rounded up to one record. The report states
  // the split that was made, 1 of 400 or 0.25 %, and not the share that was asked for.
  ChildOutcome one = Companion({"evaluate", "--holdout", "0.001"});
  EXPECT_EQ(Field(one.out, "records"), "1");
  EXPECT_EQ(Field(one.out, "method"),
            "held out 1 of 400 records (0.25 %) from data/pair_output_1.csv, seed 1");
  // 0.3333 · 400 is 133.32, rounded up to 134, and 134 / 400 is 33.5 %.
  EXPECT_EQ(Field(Companion({"evaluate", "--holdout", "0.3333"}).out, "method"),
            "held out 134 of 400 records (33.5 %) from data/pair_output_1.csv, seed 1");

  // A closed range in the help text would contradict the rule that 0 and 1 are refused.
  ChildOutcome help = Companion({"evaluate", "--help"});
  EXPECT_EQ(help.out.find("[0 - 1]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("strictly between 0 and 1"), std::string::npos) << help.out;
  ChildOutcome checkHelp = Companion({"check", "--help"});
  EXPECT_NE(checkHelp.out.find("1 when training will diverge"), std::string::npos);

  // "(train a model first)" only when the weight file is missing.
  ASSERT_TRUE(std::filesystem::remove(dir_->path() + "/data/tfidf.weights"));
  ASSERT_TRUE(dir_->MakeDirs("data/tfidf.weights"));
  ChildOutcome unreadable = Companion({"score", "header_only.csv"});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.err, "result_classifier: read data/tfidf.weights: is a directory\n");
}

// Just past what the passes can take: the trainer ends with "Model saved."
// and weights near 1e+52 (the first corpus of "When training diverges" in
// docs/trainer.md, in small). Its 80 % subsets settle.
std::string HugeWeightsCorpus() { return ZebraCorpus(21); }

// The bytes of a model file like `good` but with θ scaled by `factor`.
std::string WithScaledWeights(const std::string& good, double factor) {
  // Goes through the decoder and the encoder instead of changing bytes, so that the result is a
  // well-formed model file in which the weights alone are out of scale. Vocabulary, IDF weights,
  // basis, singular values and provenance are carried over.
  auto decoded = scoring::DecodeLsiModelFile(good);
  EXPECT_TRUE(decoded) << decoded.error();
  const scoring::FoldingModel& m = decoded->model;
  std::vector<double> theta = m.parameters();
  for (double& t : theta) t *= factor;
  auto scaled = scoring::FoldingModel::FromParts(m.vocabulary(), m.idf(), m.basis(),
                                                 m.singularValues(), std::move(theta));
  EXPECT_TRUE(scaled) << scaled.error();
  return scoring::EncodeLsiModelFile(*scaled, decoded->provenance);
}

// Covers the five ways in which a model enters the command: score, export and evaluate on the
// weight files, and score and evaluate on a model file. Each must name the model's source and
// print no figure.
TEST_F(CompanionTest, RefusesAModelWhoseTrainingDiverged) {
  // A model file whose weights were scaled far past the labels' scale.
  UseExampleCorpus();
  Train();
  // The good model has to be exported before the corpus is replaced, since the next training run
  // overwrites the weights it comes from.
  ASSERT_EQ(Companion({"export", "good.trcmodel"}).status, 0);
  auto good = dir_->Read("good.trcmodel");
  ASSERT_TRUE(good);
  ASSERT_TRUE(dir_->Write("huge.trcmodel", WithScaledWeights(*good, 1e25)));

  WriteTraining(HugeWeightsCorpus());
  ChildOutcome trained = Run(TRC_TRAINER, {});
  // Confirms the condition that the test needs: the trainer ended with status 0 and said that it
  // saved the model, so nothing but the size of the weights gives the divergence away.
  ASSERT_EQ(trained.status, 0) << trained.err;
  ASSERT_NE(trained.out.find("Model saved."), std::string::npos);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string model;  // named in the message
  } cases[] = {
      {"score", {"score", "data/pair_output_1.csv"}, "the model in data/clf.weights"},
      {"score --model",
       {"score", "--model", "huge.trcmodel", "data/pair_output_1.csv"},
       "the model in huge.trcmodel"},
      {"export", {"export", "out.trcmodel"}, "the model in data/clf.weights"},
      {"evaluate FILE", {"evaluate", "data/pair_output_1.csv"}, "the model in data/clf.weights"},
      {"evaluate --model FILE",
       {"evaluate", "--model", "huge.trcmodel", "data/pair_output_1.csv"},
       "the model in huge.trcmodel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOutcome got = Companion(c.args);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    // The first line break is the last character, so the message is exactly one line.
    EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << "one line: " << got.err;
    EXPECT_EQ(got.err.rfind("result_classifier: " + c.model +
                                " comes from a training run that diverged (its largest weight is ",
                            0),
              0u)
        << got.err;
    EXPECT_NE(got.err.find("train on fewer or shorter documents (see \"When training diverges\""),
              std::string::npos)
        << got.err;
    EXPECT_NE(got.err.find("run `result_classifier check`"), std::string::npos) << got.err;
  }
  // The refusal must come before the output file is created.
  EXPECT_FALSE(dir_->Read("out.trcmodel")) << "export wrote a diverged model";
}

// The same texts with another label give the same vocabulary and IDF weights, so comparing those
// cannot reveal the mismatch; the parameters have to be checked against the labels too.
TEST_F(CompanionTest, RefusesWeightsTrainedOnOtherLabels) {
  UseExampleCorpus();
  Train();
  auto example = dir_->Read("data/pair_output_1.csv");
  ASSERT_TRUE(example);
  // The same texts, so the same IDF weights; one label flipped.
  std::string relabelled = *example;
  // Finds the first record that ends in label 1 and turns it into 0. The replacement has the same
  // length, so nothing else in the file moves.
  const std::size_t at = relabelled.find(",1\n");
  ASSERT_NE(at, std::string::npos);
  relabelled.replace(at, 3, ",0\n");
  WriteTraining(relabelled);
  // The three uses that read the weight files beside the training file. The message begins with
  // the same words in each, whichever subcommand found the mismatch.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"score", "data/pair_output_1.csv"},
        {"export", "m.trcmodel"},
        {"evaluate", "data/pair_output_1.csv"}}) {
    SCOPED_TRACE(args[0]);
    ChildOutcome got = Companion(args);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_NE(got.err.find("data/clf.weights was not trained on the labels of "
                           "data/pair_output_1.csv: its parameter "),
              std::string::npos)
        << got.err;
    EXPECT_NE(got.err.find("train again on this file"), std::string::npos) << got.err;
  }
  EXPECT_FALSE(dir_->Read("m.trcmodel"));
}

// The companion reads data/ under a shared lock, so it waits while the
// trainer saves (which holds the lock exclusively).
TEST_F(CompanionTest, WaitsForASaveInProgress) {
  UseExampleCorpus();
  Train();
  ChildOutcome got;
  // The command is started while the helper holds the lock on data/. After 1.5 s it must still be
  // waiting, and once the lock is released it must succeed. The outcome is captured by reference
  // and is looked at after the helper has returned.
  auto ended = trc_testing::EndedUnderExclusiveLock(
      dir_->Path("data"),
      [&] {
        got = Companion({"score", "data/pair_output_1.csv"});
      },
      std::chrono::milliseconds(1500));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_FALSE(*ended) << "read data/ while a save held it";
  EXPECT_EQ(got.status, 0) << got.err;
}

// export and --svg replace their file as a whole: a write that fails (here
// at a file-size limit) leaves the old file whole and nothing beside it; one
// that succeeds puts a new file in place of the old.
TEST_F(CompanionTest, ExportAndSvgReplaceTheirFileWhole) {
  UseExampleCorpus();
  Train();
  ASSERT_EQ(Companion({"export", "model.trcmodel"}).status, 0);
  ASSERT_EQ(Companion({"evaluate", "--svg", "picture.svg"}).status, 0);
  // Taken once both files exist, so a leftover temporary file shows up as an extra name in the
  // later listings.
  const std::vector<std::string> before = dir_->List();
  // Sets the soft and the hard limit to 4,096 bytes. Past it a write fails with "file too large",
  // and the kernel also sends SIGXFSZ, whose default action ends the process; the expected status
  // 2 with a message requires that the command survives the signal.
  const auto limitFileSize = [] {
    const struct rlimit limit {
      4096, 4096
    };
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {"export", {"export", "model.trcmodel"}, "model.trcmodel"},
      {"svg", {"evaluate", "--svg", "picture.svg"}, "picture.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto old = dir_->Read(c.file);
    ASSERT_TRUE(old);
    // A file below the limit would be written without an error, and the test would prove nothing.
    ASSERT_GT(old->size(), 4096u);
    ChildOutcome limited = Run(TRC_COMPANION, c.args, "", limitFileSize);
    EXPECT_EQ(limited.status, 2);
    EXPECT_EQ(limited.FirstErrLine(), "result_classifier: write " + c.file + ": file too large");
    // The old contents and the folder's listing are both compared: the first shows that the old
    // file was not touched, the second that the partial file was removed.
    EXPECT_EQ(dir_->Read(c.file), old);
    EXPECT_EQ(dir_->List(), before);

    // Compares inode numbers around a successful run. The old file still exists while the new one
    // is written, so the two cannot share a number; an unchanged number would mean that the old
    // file was overwritten in place.
    struct stat was, is;
    ASSERT_EQ(stat(dir_->Path(c.file).c_str(), &was), 0);
    ChildOutcome again = Companion(c.args);
    EXPECT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(stat(dir_->Path(c.file).c_str(), &is), 0);
    EXPECT_NE(is.st_ino, was.st_ino) << "written in place";
    // Needs deterministic output: the same weights or the same seed must give the same bytes
    // again.
    EXPECT_EQ(dir_->Read(c.file), old);  // the same content: the same model, the same split
    EXPECT_EQ(dir_->List(), before);
  }
}

// A failed sync of the folder after the rename is an error of each command
// that writes a file (exit 2, the folder named), and the new file stays in
// place, as the message says: the rename is done and cannot be taken back.
TEST_F(CompanionTest, AFailedSyncOfTheFolderIsReported) {
  UseExampleCorpus();
  Train();
  // A folder of its own gives the fault a name to match, and makes the listing below easy to
  // check.
  ASSERT_TRUE(dir_->MakeDirs("out"));
  // The three commands that write a file. The file's name comes last in each argument list, so the
  // loop can append it and later replace it.
  const struct {
    const char* name;
    std::vector<std::string> args;  // FILE last
  } cases[] = {
      {"train", {"train", "--ngrams", "1"}},
      {"export", {"export"}},
      {"svg", {"evaluate", "--svg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("written");
    // A run without the fault comes first. It shows that the arguments work and leaves the bytes
    // that the faulty run must also produce.
    ChildOutcome written = Companion(args);
    ASSERT_EQ(written.status, 0) << written.err;
    args.back() = "out/" + std::string(c.name);
    // The target holds "old" beforehand, so the comparison with "written" shows that the rename
    // took place.
    ASSERT_TRUE(dir_->Write(args.back(), "old"));
    ChildOutcome got = Run(TRC_COMPANION, args, "", {},
                           {trc_testing::PreloadEntry(TRC_FAULT_SHIM), "TRC_FAULT_FSYNC=out"});
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.err, "result_classifier: sync out: input/output error (" + args.back() +
                           " is replaced, but a crash may still undo that)\n");
    EXPECT_EQ(dir_->Read(args.back()), dir_->Read("written"));
    EXPECT_EQ(dir_->List("out"), std::vector<std::string>{c.name}) << "a temporary file was left";
    // Both files go, so that the next command starts with an empty out/ and its listing holds one
    // name.
    std::filesystem::remove(dir_->Path("written"));
    std::filesystem::remove(dir_->Path(args.back()));
  }
}

// evaluate without FILE says whether training on the whole file settles, and
// when it does not, that the held-out figures do not describe the saved
// model; without figures it counts the records and draws why.
TEST_F(CompanionTest, EvaluatingTheMethodSaysWhetherTheWholeFileSettles) {
  // The three outcomes: the parts and the whole settle, the parts settle but the whole does not,
  // and neither does. The second corpus has 100 records, so 20 are held out; with four folds the
  // third counts 100 even though there are no figures. An empty corpus stands for the example
  // corpus.
  const struct {
    const char* name;
    std::string corpus;
    std::vector<std::string> args;
    std::string records, status, wholeFile;
    std::string errHas;  // empty: nothing on standard error
    std::string svgHas;
  } cases[] = {
      {"settles", "", {"evaluate", "--svg", "p.svg"}, "80", "ok", "will settle", "", "ROC curve"},
      {"subsets settle, the whole does not",
       HugeWeightsCorpus(),
       {"evaluate", "--svg", "p.svg"},
       "20",
       "ok",
       "will diverge",
       "result_classifier: the held-out figures do not describe the saved model: training on the "
       "whole of data/pair_output_1.csv will diverge",
       "the held-out figures do not describe the saved model"},
      {"diverges",
       DivergingCorpus(),
       {"evaluate", "--folds", "4", "--svg", "p.svg"},
       "100",
       "diverged",
       "will diverge",
       "training diverged",
       "status: diverged (100 records, no figures)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.corpus.empty()) {
      UseExampleCorpus();
    } else {
      WriteTraining(c.corpus);
    }
    // An older picture is in the way, so finding the expected text in it shows that a new picture
    // was drawn, also when there are no figures to draw.
    ASSERT_TRUE(dir_->Write("p.svg", "old"));
    ChildOutcome got = Companion(c.args);
    // The status is 0 in the three cases: a training run that does not settle is reported, not
    // treated as an error of the command.
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(Field(got.out, "records"), c.records);
    EXPECT_EQ(Field(got.out, "status"), c.status);
    EXPECT_EQ(Field(got.out, "whole_file_training"), c.wholeFile);
    if (c.errHas.empty())
      EXPECT_EQ(got.err, "");
    else
      EXPECT_NE(got.err.find(c.errHas), std::string::npos) << got.err;
    auto svg = dir_->Read("p.svg");
    ASSERT_TRUE(svg);
    EXPECT_NE(svg->find(c.svgHas), std::string::npos) << *svg;
  }
}

// The scores of a `score` output (line,id,score), in order.
std::vector<double> ScoresOf(const std::string& scored) {
  // Reads the number after the last comma of each line, so commas in an id do no harm, but a line
  // break in an id would. The score has to be the last column. Several tests compare these values
  // exactly, which works because score prints enough digits to read back the same double.
  std::istringstream lines(scored);
  std::vector<double> scores;
  std::string row;
  std::getline(lines, row);  // header
  while (std::getline(lines, row)) scores.push_back(std::stod(row.substr(row.rfind(',') + 1)));
  return scores;
}

// train fits the example corpus as the library does with its defaults, and
// score --model gives back the fitted predictions to the bit; evaluate
// --model finds the report's training figures.
TEST_F(CompanionTest, TrainWritesAModelThatScoresAsFitted) {
  UseExampleCorpus();
  ChildOutcome trained = Companion({"train", "m.trcmodel"});
  ASSERT_EQ(trained.status, 0) << trained.err;
  EXPECT_EQ(trained.err, "");  // no terminal, so no progress line
  EXPECT_EQ(Field(trained.out, "documents"), "400");
  EXPECT_EQ(Field(trained.out, "ngrams"), "2 (auto)");
  EXPECT_EQ(Field(trained.out, "components"), "none (all terms)");
  EXPECT_NE(trained.out.find("\nlambda\t"), std::string::npos);
  EXPECT_NE(trained.out.find(" (by 3-fold cross-validation)\n"), std::string::npos);
  EXPECT_NE(trained.out.find("\t<- chosen\n"), std::string::npos);
  // The cross-validated figures are the chosen λ's row of the curve, which
  // here is not its last (the walk goes one λ past the best).
  const std::size_t chosenEnd = trained.out.find("\t<- chosen\n");
  ASSERT_NE(chosenEnd, std::string::npos);
  const std::size_t chosenStart = trained.out.rfind('\n', chosenEnd) + 1;
  std::vector<std::string> chosen;
  std::istringstream columns(trained.out.substr(chosenStart, chosenEnd - chosenStart));
  for (std::string column; std::getline(columns, column, '\t');) chosen.push_back(column);
  ASSERT_EQ(chosen.size(), 4u);
  EXPECT_NE(trained.out.find("\nlambda\t" + chosen[0] + " (by 3-fold"), std::string::npos);
  EXPECT_EQ(Field(trained.out, "cv_r2"), chosen[2]);
  EXPECT_EQ(Field(trained.out, "cv_auc"), chosen[3]);
  // The mark with its tab and line break is 11 characters long, so this looks at the start of the
  // next line. If the chosen row were the last of the curve, the line "lambda" would follow at
  // once, and the test could not tell the chosen row from the last one.
  EXPECT_NE(trained.out.substr(chosenEnd + 11, 7), "lambda\t");
  // The file written, then the model's strongest terms (explain_test).
  EXPECT_NE(trained.out.find("\nmodel\tm.trcmodel\nstrongest_up\t"), std::string::npos);

  // Fits again inside the test process, from the same file and with default options, to have
  // predictions that have not been through a model file.
  auto docs = training::ReadTrainingDocuments(dir_->Path("data/pair_output_1.csv"));
  ASSERT_TRUE(docs);
  auto fitted = termmodel::FitTermModel(docs->texts, docs->labels.values, {});
  ASSERT_TRUE(fitted) << fitted.error();
  ChildOutcome scored = Companion({"score", "--model", "m.trcmodel", "data/pair_output_1.csv"});
  ASSERT_EQ(scored.status, 0) << scored.err;
  // An exact comparison of doubles: writing the model, loading it and printing the scores may not
  // change a bit.
  EXPECT_EQ(ScoresOf(scored.out), fitted->predictions);

  ChildOutcome evaluated =
      Companion({"evaluate", "--model", "m.trcmodel", "data/pair_output_1.csv"});
  ASSERT_EQ(evaluated.status, 0) << evaluated.err;
  // The second column is the constant baseline: its R² on the labels that it is the mean of is 0,
  // and a constant score has an AUC of 0.5.
  EXPECT_EQ(Field(evaluated.out, "r2"), Field(trained.out, "train_r2") + "\t0");
  EXPECT_EQ(Field(evaluated.out, "roc_auc"), Field(trained.out, "train_auc") + "\t0.5");

  // The provenance names the training file and its hash.
  auto bytes = dir_->Read("m.trcmodel");
  auto training = dir_->Read("data/pair_output_1.csv");
  ASSERT_TRUE(bytes && training);
  // The provenance is stored as readable JSON text within the model file, so a search in its bytes
  // is enough.
  EXPECT_NE(bytes->find("\"training_file\":\"data/pair_output_1.csv\",\"training_file_sha256\":\"" +
                        scoring::Sha256Hex(*training) + "\""),
            std::string::npos);
}

// evaluate FILE's model column by the figures' definitions, from score's
// output on the same FILE: at the default threshold and another, for the
// trainer's model and a terms model.
TEST_F(CompanionTest, EvaluateFiguresAreThoseOfTheScores) {
  UseExampleCorpus();
  Train();
  ASSERT_EQ(Companion({"train", "m.trcmodel"}).status, 0);
  auto docs = training::ReadTrainingDocuments(dir_->Path("data/pair_output_1.csv"));
  ASSERT_TRUE(docs);
  const std::vector<double>& labels = docs->labels.values;
  const auto model = [](const std::string& row) { return row.substr(0, row.find('\t')); };
  // An empty source means the weight files in data/, the other one a model file. The argument list
  // is built once as score, then the source, then FILE, and is reused for evaluate below.
  for (const std::vector<std::string>& source :
       {std::vector<std::string>{}, std::vector<std::string>{"--model", "m.trcmodel"}}) {
    std::vector<std::string> args = {"score"};
    args.insert(args.end(), source.begin(), source.end());
    args.push_back("data/pair_output_1.csv");
    ChildOutcome scored = Companion(args);
    ASSERT_EQ(scored.status, 0) << scored.err;
    const std::vector<double> scores = ScoresOf(scored.out);
    ASSERT_EQ(scores.size(), labels.size());
    double absolute = 0;
    double squares = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
      absolute += std::abs(scores[i] - labels[i]);
      squares += (scores[i] - labels[i]) * (scores[i] - labels[i]);
    }
    const double n = static_cast<double>(scores.size());
    std::vector<std::string> confusions;
    for (const char* threshold : {"0.5", "0.1"}) {
      SCOPED_TRACE(std::to_string(source.size()) + " " + threshold);
      // Turns the score command into an evaluate command by replacing its first word and adding
      // the threshold. The two added arguments are taken off again after the run, so the next
      // threshold starts from the same list.
      args[0] = "evaluate";
      args.push_back("--threshold");
      args.push_back(threshold);
      ChildOutcome got = Companion(args);
      args.resize(args.size() - 2);
      ASSERT_EQ(got.status, 0) << got.err;
      EXPECT_NEAR(std::stod(model(Field(got.out, "mae"))), absolute / n, 1e-12);
      EXPECT_NEAR(std::stod(model(Field(got.out, "rmse"))), std::sqrt(squares / n), 1e-12);
      // Indexed by two comparisons that give 0 or 1. A score equal to the threshold counts as
      // class 1. So counts[1][0] holds the false negatives and counts[0][1] the false positives.
      int64_t counts[2][2] = {};  // [label][predicted]
      for (std::size_t i = 0; i < scores.size(); ++i) {
        ++counts[labels[i] == 1][scores[i] >= std::stod(threshold)];
      }
      EXPECT_EQ(model(Field(got.out, "threshold")), threshold);
      // The order is true positives, false positives, true negatives, false negatives, the same as
      // in the string built from the report's rows.
      const std::string confusion =
          std::to_string(counts[1][1]) + " " + std::to_string(counts[0][1]) + " " +
          std::to_string(counts[0][0]) + " " + std::to_string(counts[1][0]);
      EXPECT_EQ(model(Field(got.out, "true_positives")) + " " +
                    model(Field(got.out, "false_positives")) + " " +
                    model(Field(got.out, "true_negatives")) + " " +
                    model(Field(got.out, "false_negatives")),
                confusion);
      EXPECT_NEAR(std::stod(model(Field(got.out, "accuracy"))),
                  static_cast<double>(counts[0][0] + counts[1][1]) / n, 1e-12);
      confusions.push_back(confusion);
    }
    // If both thresholds gave the same table, a threshold that was ignored would go unnoticed.
    EXPECT_NE(confusions[0], confusions[1]);  // the thresholds part the predictions
  }
}

// A reference for train on texts of plain lower-case words (no stop word):
// the features by their definition (count times ln((N + 1)/(df + 1)) for the
// words and, with pairs, each adjacent pair; then unit length when
// normalised) and the ridge optimum with the bias free, from the dual
// (X_cX_cᵀ + λI)a = y − ȳ, θ = X_cᵀa, solved by a Cholesky factorisation.
// Returns the scores of `texts` under it.
std::vector<double> ReferenceScores(const std::vector<std::string>& training,
                                    const std::vector<double>& labels, bool pairs, bool normalise,
                                    double lambda, const std::vector<std::string>& texts) {
  // Counts the words and, with pairs, each word together with the one before it. "zebra zebra
  // tiger koala" gives zebra 2, tiger 1 and koala 1, and the pairs "zebra zebra", "zebra tiger"
  // and "tiger koala" once each.
  const auto termsOf = [&](const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    std::map<std::string, double> counts;
    for (std::size_t i = 0; i < words.size(); ++i) {
      counts[words[i]] += 1;
      if (pairs && i > 0) counts[words[i - 1] + " " + words[i]] += 1;
    }
    return counts;
  };
  const double n = static_cast<double>(training.size());
  // The number of texts that hold a term. The map of a text has a term once however often it
  // occurs, so repeats within a text do not raise it.
  std::map<std::string, double> df;
  for (const std::string& text : training) {
    for (const auto& [term, count] : termsOf(text)) df[term] += 1;
  }
  const auto row = [&](const std::string& text) {
    std::map<std::string, double> x;
    double squares = 0;
    for (const auto& [term, count] : termsOf(text)) {
      // Terms that the training texts do not have are dropped before the length is summed, so they
      // do not shrink the weights of the known ones when the row is normalised.
      if (!df.contains(term)) continue;
      // With 12 texts and a word in 6 of them the weight is ln(13/7), about 0.619; a count of 2
      // gives 1.238. A term in each of the texts gets ln(1) = 0.
      const double v = count * std::log((n + 1) / (df[term] + 1));
      x[term] = v;
      squares += v * v;
    }
    // A text without a weighted term keeps its zero row; dividing by its length would give NaN.
    if (normalise && squares > 0) {
      for (auto& [term, v] : x) v /= std::sqrt(squares);
    }
    return x;
  };
  const auto size = training.size();
  std::vector<std::map<std::string, double>> rows;
  std::map<std::string, double> mean;
  for (const std::string& text : training) {
    rows.push_back(row(text));
    for (const auto& [term, v] : rows.back()) mean[term] += v / n;
  }
  // Takes the product of two rows after subtracting the mean row from both. It runs over the terms
  // of the mean, which are those of the training texts, and not over the terms the rows hold: a
  // term missing from a row still contributes, as 0 less its mean.
  const auto centredDot = [&](const std::map<std::string, double>& a,
                              const std::map<std::string, double>& b) {
    double sum = 0;
    for (const auto& [term, m] : mean) {
      const double va = a.contains(term) ? a.at(term) : 0;
      const double vb = b.contains(term) ? b.at(term) : 0;
      sum += (va - m) * (vb - m);
    }
    return sum;
  };
  // The Cholesky factor L of K = X_cX_cᵀ + λI, then K a = y − ȳ.
  double yMean = 0;
  for (const double y : labels) yMean += y / n;
  // Fills the lower triangle row by row; an entry uses entries to its left in its own row and in
  // row j, which are done by then. λ on the diagonal must be above 0: it keeps K positive
  // definite, and so the square root real, even when two texts have the same features.
  std::vector<std::vector<double>> l(size, std::vector<double>(size, 0.0));
  for (std::size_t i = 0; i < size; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double k = centredDot(rows[i], rows[j]) + (i == j ? lambda : 0);
      for (std::size_t p = 0; p < j; ++p) k -= l[i][p] * l[j][p];
      l[i][j] = i == j ? std::sqrt(k) : k / l[j][j];
    }
  }
  std::vector<double> a(size);
  // Solves L z = y − ȳ from the first row down and stores z in a.
  for (std::size_t i = 0; i < size; ++i) {
    double v = labels[i] - yMean;
    for (std::size_t p = 0; p < i; ++p) v -= l[i][p] * a[p];
    a[i] = v / l[i][i];
  }
  // Solves Lᵀ a = z from the last row up, in place. The indices are swapped to read L as its
  // transpose, and the loop condition counts an unsigned index down to 0 without wrapping.
  for (std::size_t i = size; i-- > 0;) {
    double v = a[i];
    for (std::size_t p = i + 1; p < size; ++p) v -= l[p][i] * a[p];
    a[i] = v / l[i][i];
  }
  std::vector<double> scores;
  for (const std::string& text : texts) {
    const std::map<std::string, double> x = row(text);
    // Centring the features and the labels takes the bias out of the penalty, so a score is the
    // labels' mean plus the products with the centred training rows, weighted by a.
    double score = yMean;
    for (std::size_t i = 0; i < size; ++i) score += a[i] * centredDot(x, rows[i]);
    scores.push_back(score);
  }
  return scores;
}

// train's model scores the training texts and new ones as the ridge
// optimum on the features by their definition does (to the final fit's
// tolerance), with and without pairs and normalisation.
TEST_F(CompanionTest, TrainFitsTheRidgeOptimumOfTheDefinedFeatures) {
  // Twelve short texts of animal and instrument words, without stop words, as the reference has no
  // stop list. "zebra" is repeated in one of them, so that counts above 1 are covered.
  const std::vector<std::string> training = {
      "zebra piano violin",      "zebra tiger",      "piano violin cello",
      "tiger lion zebra",        "cello oboe flute", "flute oboe piano violin",
      "lion tiger koala",        "koala zebra lion", "violin cello oboe",
      "zebra zebra tiger koala", "piano flute",      "lion koala tiger zebra"};
  const std::vector<double> labels = {0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0.5};
  std::string csv = "id,a,b,text,label\n";
  for (std::size_t i = 0; i < training.size(); ++i) {
    // 0.5 is written by hand, since the conversion to a whole number used for the other labels
    // would turn it into 0.
    csv += std::to_string(i) + ",,," + training[i] + "," +
           (labels[i] == 0.5 ? std::string("0.5") : std::to_string(static_cast<int>(labels[i]))) +
           "\n";
  }
  WriteTraining(csv);
  // The training texts are followed by four new ones. They bring pairs that were not seen in
  // training, such as "zebra violin", which both sides have to drop.
  std::vector<std::string> texts = training;
  for (const char* other : {"zebra violin", "piano tiger lion", "oboe flute koala zebra", "cello"})
    texts.push_back(other);
  // Scoring needs no label, so the column holds 0 for the sake of the layout.
  std::string scoredCsv = "id,a,b,text,label\n";
  for (std::size_t i = 0; i < texts.size(); ++i)
    scoredCsv += std::to_string(i) + ",,," + texts[i] + ",0\n";
  ASSERT_TRUE(dir_->Write("texts.csv", scoredCsv));
  // The first case leaves --ngrams out and expects word pairs and unit length from the defaults;
  // the other two switch them off together and one at a time. The fields after the options repeat
  // the same settings for the reference.
  const struct {
    std::vector<std::string> options;
    bool pairs, normalise;
    double lambda;
  } cases[] = {
      {{"--lambda", "0.3"}, true, true, 0.3},
      {{"--ngrams", "1", "--no-normalise", "--lambda", "2"}, false, false, 2},
      {{"--ngrams", "1", "--lambda", "0.5"}, false, true, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lambda);
    std::vector<std::string> args = {"train", "m.trcmodel"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ChildOutcome trained = Companion(args);
    ASSERT_EQ(trained.status, 0) << trained.err;
    ChildOutcome scored = Companion({"score", "--model", "m.trcmodel", "texts.csv"});
    ASSERT_EQ(scored.status, 0) << scored.err;
    const std::vector<double> got = ScoresOf(scored.out);
    const std::vector<double> want =
        ReferenceScores(training, labels, c.pairs, c.normalise, c.lambda, texts);
    ASSERT_EQ(got.size(), want.size());
    // The final fit stops at a relative gradient of 10⁻⁴: here within
    // 1.2·10⁻⁴ of the reference's scores.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 5e-4) << texts[i];
  }
}

// Both kinds of model file, the trainer's exported and train's, serve score
// --model and evaluate --model alike.
TEST_F(CompanionTest, BothKindsOfModelFileLoad) {
  UseExampleCorpus();
  Train();
  ASSERT_EQ(Companion({"export", "lsi.trcmodel"}).status, 0);
  ASSERT_EQ(Companion({"train", "terms.trcmodel", "--ngrams", "1"}).status, 0);
  // Scores made straight from the weight files, against which the exported file is compared at the
  // end.
  const std::string lsi = Companion({"score", "data/pair_output_1.csv"}).out;
  std::vector<std::string> outputs;
  for (const char* file : {"lsi.trcmodel", "terms.trcmodel"}) {
    SCOPED_TRACE(file);
    ChildOutcome scored = Companion({"score", "--model", file, "data/pair_output_1.csv"});
    ASSERT_EQ(scored.status, 0) << scored.err;
    EXPECT_EQ(ScoresOf(scored.out).size(), 400u);
    outputs.push_back(scored.out);
    ChildOutcome evaluated = Companion({"evaluate", "--model", file, "data/pair_output_1.csv"});
    ASSERT_EQ(evaluated.status, 0) << evaluated.err;
    EXPECT_EQ(Field(evaluated.out, "method"),
              std::string("the model in ") + file + " on data/pair_output_1.csv");
    EXPECT_EQ(Field(evaluated.out, "status"), "ok");
  }
  // The exported file must give the weight files' output byte for byte. The other model must
  // differ, which shows that --model is not ignored.
  EXPECT_EQ(outputs[0], lsi);
  EXPECT_NE(outputs[1], lsi);

  // Both record the SHA-256 of the training file's bytes, as sha256sum
  // computes it.
  ChildOutcome sum = Run("/usr/bin/sha256sum", {"data/pair_output_1.csv"});
  // Uses a separate program as the judge, so a mistake in the command's own hash cannot confirm
  // itself. The digest is what stands before the first space, and 256 bits make 64 hexadecimal
  // digits.
  ASSERT_EQ(sum.status, 0) << sum.err;
  const std::string hex = sum.out.substr(0, sum.out.find(' '));
  ASSERT_EQ(hex.size(), 64u) << sum.out;
  for (const char* file : {"lsi.trcmodel", "terms.trcmodel"}) {
    SCOPED_TRACE(file);
    auto bytes = dir_->Read(file);
    ASSERT_TRUE(bytes);
    EXPECT_NE(
        bytes->find("\"training_file\":\"data/pair_output_1.csv\",\"training_file_sha256\":\"" +
                    hex + "\""),
        std::string::npos);
  }
}

// Bad options and bad input: one line on standard error, exit status 2,
// nothing on standard output, and the model file as it was, with nothing
// left beside it.
TEST_F(CompanionTest, TrainRefusesBadInputAndLeavesTheOldFileWhole) {
  UseExampleCorpus();
  // Four bad or odd inputs: a label that is no number, a record that lacks a field, texts with no
  // word to count, and labels that are all equal. The last can be fitted, but with a note, and is
  // used in the loop at the end.
  ASSERT_TRUE(dir_->Write("bad_label.csv", "id,a,b,text,label\n1,,,cat dog,1\n2,,,dog,yes\n"));
  ASSERT_TRUE(dir_->Write("ragged.csv", "id,a,b,text,label\n1,,,cat dog,1\n2,,,dog fish\n"));
  ASSERT_TRUE(dir_->Write("no_word.csv", "id,a,b,text,label\n1,,,the,1\n2,,,a,0\n"));
  ASSERT_TRUE(dir_->Write("constant.csv", "id,a,b,text,label\n1,,,cat dog,2\n2,,,dog,2\n"));
  // Leaves a good model under the name that the refused runs also use. It must be above 4,096
  // bytes, or the file-size limit would not stop the last case.
  ASSERT_EQ(Companion({"train", "m.trcmodel"}).status, 0);
  auto old = dir_->Read("m.trcmodel");
  ASSERT_TRUE(old);
  ASSERT_GT(old->size(), 4096u);
  const auto limitFileSize = [] {
    const struct rlimit limit {
      4096, 4096
    };
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  const std::string lambda = "result_classifier: train: --lambda must be a finite number above 0";
  const std::string components =
      "result_classifier: train: --components must be a whole number of at least 1";
  // The expected text is the start of the first line. A rule's full wording, with the refused
  // value, is checked for one value of an option and its beginning for the others. An empty
  // prepare function means an ordinary run.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string err;  // the start of the one line
    std::function<bool()> prepare = {};
  } cases[] = {
      {"lambda 0", {"--lambda", "0"}, lambda + ", or auto, not 0"},
      {"lambda -1", {"--lambda", "-1"}, lambda},
      {"lambda nan", {"--lambda", "nan"}, lambda},
      {"lambda inf", {"--lambda", "inf"}, lambda},
      {"lambda 1x", {"--lambda", "1x"}, lambda},
      {"components 0", {"--components", "0"}, components + ", not 0"},
      {"components -2", {"--components", "-2"}, components},
      {"components 2.5", {"--components", "2.5"}, components},
      {"ngrams 3", {"--ngrams", "3"}, "result_classifier: train: --ngrams must be 1, 2 or auto"},
      {"both normalisations", {"--normalise", "--no-normalise"}, "result_classifier: --"},
      {"no training file",
       {"--data", "nope.csv"},
       "result_classifier: open nope.csv: no such file"},
      {"bad label",
       {"--data", "bad_label.csv"},
       "result_classifier: bad_label.csv: record on line 3: parsing label \"yes\""},
      {"ragged record",
       {"--data", "ragged.csv"},
       "result_classifier: ragged.csv: record on line 3: wrong number of fields (expected 5, "
       "found 4)"},
      {"no counted word", {"--data", "no_word.csv"}, "result_classifier: no text"},
      {"write fails", {}, "result_classifier: write m.trcmodel: file too large", limitFileSize},
  };
  const std::vector<std::string> before = dir_->List();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"train", "m.trcmodel"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ChildOutcome got = Run(TRC_COMPANION, args, "", c.prepare);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.FirstErrLine().substr(0, c.err.size()), c.err) << got.err;
    // The clash of the two normalisation options is exempt from the one-line check.
    if (std::string(c.name) != "both normalisations") {
      EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
    }
    // Both comparisons are made after each case, so a run that damaged the model or left a file
    // behind is reported under its own name.
    EXPECT_EQ(dir_->Read("m.trcmodel"), old);
    EXPECT_EQ(dir_->List(), before);
  }
  // A FILE that cannot be written is refused before the training file is
  // read: given one that cannot be parsed, or one whose fit would print a
  // note, only FILE is named.
  for (const char* file : {"missing/m.trcmodel", "data"}) {
    for (const char* data : {"data/pair_output_1.csv", "bad_label.csv", "constant.csv"}) {
      SCOPED_TRACE(std::string(file) + " " + data);
      ChildOutcome got = Companion({"train", file, "--data", data});
      EXPECT_EQ(got.status, 2);
      EXPECT_EQ(got.err,
                std::string("result_classifier: open ") + file +
                    (file[0] == 'd' ? ": is a directory\n" : ": no such file or directory\n"));
      EXPECT_EQ(dir_->List(), before);
    }
  }
}

// The fitter's options mean the same in train and evaluate --method train:
// the same values are refused with the same sentence (0 components
// included), and the same values are taken.
TEST_F(CompanionTest, FitOptionsReadTheSameInTrainAndEvaluate) {
  UseExampleCorpus();
  // The rule is kept without the command's name, which the checks put in front, so one sentence
  // serves both commands. The last three rows are values that both must take.
  const struct {
    std::vector<std::string> options;
    std::string rule;  // empty: taken
  } cases[] = {
      {{"--lambda", "0"}, "--lambda must be a finite number above 0, or auto, not 0"},
      {{"--lambda", "nan"}, "--lambda must be a finite number above 0, or auto, not nan"},
      {{"--components", "0"}, "--components must be a whole number of at least 1, not 0"},
      {{"--components", "1.5"}, "--components must be a whole number of at least 1, not 1.5"},
      {{"--ngrams", "3"}, "--ngrams must be 1, 2 or auto, not 3"},
      {{"--loss", "hinge"}, "--loss must be squared, logistic or auto, not hinge"},
      {{"--loss", "auto", "--components", "2"}, ""},
      {{"--ngrams", "1", "--components", "2", "--lambda", "0.5"}, ""},
      {{"--loss", "logistic", "--lambda", "0.5"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.front() + " " + c.options[1]);
    // The same options are appended to both command lines; whatever differs in the answers comes
    // from the commands and not from the input.
    std::vector<std::string> train = {"train", "m.trcmodel"};
    std::vector<std::string> evaluate = {"evaluate", "--method", "train"};
    train.insert(train.end(), c.options.begin(), c.options.end());
    evaluate.insert(evaluate.end(), c.options.begin(), c.options.end());
    const ChildOutcome trained = Companion(train);
    const ChildOutcome evaluated = Companion(evaluate);
    if (c.rule.empty()) {
      EXPECT_EQ(trained.status, 0) << trained.err;
      EXPECT_EQ(evaluated.status, 0) << evaluated.err;
      continue;
    }
    EXPECT_EQ(trained.status, 2);
    EXPECT_EQ(evaluated.status, 2);
    EXPECT_EQ(trained.err, "result_classifier: train: " + c.rule + "\n");
    EXPECT_EQ(evaluated.err, "result_classifier: evaluate: " + c.rule + "\n");
  }
}

// train and evaluate --method train read the training file as score and
// evaluate FILE read theirs: a byte-order mark is skipped with a note (and
// the model is the one fitted without it), UTF-16 text and bare CR line ends
// are refused by name, many bytes that are not UTF-8 get a warning, and a
// label that is not a finite number names the file and its record's line.
TEST_F(CompanionTest, TrainReadsItsInputAsScoreDoes) {
  const char* texts[] = {
      "library for parsing xml", "a fast game of cards", "library of sound codecs",
      "a puzzle game",           "image library in c",   "racing game with cars",
      "library for json",        "game of chess",        "compression library",
      "arcade game clone",       "library bindings",     "strategy game"};
  const auto corpus = [&](const std::string& secondLabel, const std::string& header) {
    std::string csv = header + "\n";
    for (std::size_t d = 0; d < std::size(texts); ++d) {
      csv += 'd';
      csv += std::to_string(d) + ",,," + texts[d] + "," +
             (d == 1 ? secondLabel : std::string(d % 2 == 0 ? "1" : "0")) + "\n";
    }
    return csv;
  };
  const std::string plain = corpus("0", "id,a,b,text,label");
  std::string utf16 = "\xFF\xFE";
  // The mark is followed by each character and a zero byte, little-endian.
  for (const char c : plain) utf16 += std::string{c, '\0'};
  std::string crOnly = plain;
  std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
  std::string latin1 = plain;
  latin1.replace(latin1.find("library for parsing"), 7, "caf\xE9 na\xEFve r\xE9sum\xE9");
  const std::string bom = "\xEF\xBB\xBF";
  const std::string notFinite = ": not a finite number";
  // The one line on standard error is "result_classifier: " + before + the
  // file's name + after, followed by more text.
  const struct {
    const char* name;
    std::string content;
    int status;
    std::string before;
    std::string after;
  } cases[] = {
      {"byte-order mark, quoted header", bom + corpus("0", "\"id\",\"a\",\"b\",\"text\",\"label\""),
       0, "note: ", " starts with a UTF-8 byte-order mark; it was skipped\n"},
      {"utf-16", utf16, 2, "",
       " starts with a UTF-16 byte-order mark: it is UTF-16 text, which is not read here"},
      {"cr line ends", crOnly, 2, "", " ends its lines in a bare CR (carriage return)"},
      {"latin-1", latin1, 0, "warning: ",
       " holds 4 bytes that are not valid UTF-8 (the first on line 2: 0xE9 (\"\xC3\xA9\" in "
       "Latin-1)): it is probably Latin-1"},
      {"nan", corpus("nan", "id,a,b,text,label"), 2, "",
       ": record on line 3: parsing label \"nan\"" + notFinite + "\n"},
      {"inf", corpus("inf", "id,a,b,text,label"), 2, "",
       ": record on line 3: parsing label \"inf\"" + notFinite + "\n"},
      {"-inf", corpus("-inf", "id,a,b,text,label"), 2, "",
       ": record on line 3: parsing label \"-inf\"" + notFinite + "\n"},
      {"1e999", corpus("1e999", "id,a,b,text,label"), 2, "",
       ": record on line 3: parsing label \"1e999\": value out of range\n"},
      {"yes", corpus("yes", "id,a,b,text,label"), 2, "",
       ": record on line 3: parsing label \"yes\": invalid syntax\n"},
  };
  ASSERT_TRUE(dir_->Write("plain.csv", plain));
  // The model and the report from the plain file, with which the run on the marked file is
  // compared.
  ChildOutcome reference = Companion({"train", "plain.trcmodel", "--data", "plain.csv"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  // The report without its last two lines, the time and the file written.
  const auto fit = [](const std::string& report) {
    return report.substr(0, report.rfind("\nseconds\t"));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dir_->Write("docs.csv", c.content));
    // Removes the model of the case before, so that its existence below says something about this
    // run.
    std::filesystem::remove(dir_->Path("m.trcmodel"));
    ChildOutcome trained = Companion({"train", "m.trcmodel", "--data", "docs.csv"});
    EXPECT_EQ(trained.status, c.status) << trained.err;
    EXPECT_EQ(trained.err.rfind("result_classifier: " + c.before + "docs.csv" + c.after, 0), 0u)
        << trained.err;
    EXPECT_EQ(std::count(trained.err.begin(), trained.err.end(), '\n'), 1) << trained.err;
    EXPECT_EQ(std::filesystem::exists(dir_->Path("m.trcmodel")), c.status == 0);
    EXPECT_EQ(trained.out.empty(), c.status != 0) << trained.out;
    if (c.name == std::string("byte-order mark, quoted header")) {
      // The mark and the quotes around the header's fields may not reach the data: both the fit's
      // report and the scores must be those of the plain file. The time is cut off, as it changes
      // from run to run.
      EXPECT_EQ(fit(trained.out), fit(reference.out));
      ChildOutcome scored = Companion({"score", "--model", "m.trcmodel", "plain.csv"});
      ASSERT_EQ(scored.status, 0) << scored.err;
      EXPECT_EQ(scored.out, Companion({"score", "--model", "plain.trcmodel", "plain.csv"}).out);
    }

    // The same content again, now as the training file that evaluate reads. The expected message
    // is the same but for the file's name.
    WriteTraining(c.content);
    ChildOutcome evaluated = Companion({"evaluate", "--method", "train", "--folds", "2"});
    EXPECT_EQ(evaluated.status, c.status) << evaluated.err;
    EXPECT_EQ(evaluated.err.rfind(
                  "result_classifier: " + c.before + "data/pair_output_1.csv" + c.after, 0),
              0u)
        << evaluated.err;
    EXPECT_EQ(std::count(evaluated.err.begin(), evaluated.err.end(), '\n'), 1) << evaluated.err;
    EXPECT_EQ(evaluated.out.empty(), c.status != 0) << evaluated.out;
  }
}

// The fitter's notes go to standard error; the model is still written: a
// constant one for labels all equal, and one on the rank's components when
// more are asked for.
TEST_F(CompanionTest, TrainNotesLabelsAllEqualAndComponentsBeyondTheRank) {
  // Six texts that differ but share one label, so there is something to count and nothing to
  // learn.
  WriteTraining(
      "id,a,b,text,label\n1,,,red cars,2\n2,,,blue skies,2\n3,,,red library,2\n"
      "4,,,blue cars fast,2\n5,,,library of words,2\n6,,,cars and words,2\n");
  ChildOutcome constant = Companion({"train", "c.trcmodel"});
  ASSERT_EQ(constant.status, 0) << constant.err;
  EXPECT_EQ(constant.err,
            "result_classifier: note: every label is 2: the model is that constant\n");
  ChildOutcome scored = Companion({"score", "--model", "c.trcmodel", "data/pair_output_1.csv"});
  ASSERT_EQ(scored.status, 0) << scored.err;
  // Exact equality: the model is the constant 2 and not a fit that comes near it.
  EXPECT_EQ(ScoresOf(scored.out), std::vector<double>(6, 2.0));

  WriteTraining(
      "id,a,b,text,label\n1,,,red cars,1\n2,,,blue skies,0\n3,,,red library,1\n"
      "4,,,blue cars fast,0\n5,,,library of words,1\n6,,,cars and words,0\n");
  // Six documents cannot give a matrix of rank above 6, so 50 components are more than exist. The
  // fit goes on with fewer and says so, and the model file must still load.
  ChildOutcome projected = Companion({"train", "k.trcmodel", "--components", "50"});
  ASSERT_EQ(projected.status, 0) << projected.err;
  EXPECT_EQ(projected.err.rfind("result_classifier: note: 50 components asked for", 0), 0u)
      << projected.err;
  EXPECT_NE(projected.err.find("rank"), std::string::npos) << projected.err;
  EXPECT_EQ(std::count(projected.err.begin(), projected.err.end(), '\n'), 1);
  EXPECT_EQ(Companion({"score", "--model", "k.trcmodel", "data/pair_output_1.csv"}).status, 0);
}

// The Python loader of the model file (examples/score_with_model.py, linked
// from docs/file-formats.md) scores both kinds of model file like the command.
TEST_F(CompanionTest, ThePythonLoaderScoresLikeTheCommand) {
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "";
  // Skips the test where the interpreter or numpy is missing, so that a bare machine does not
  // report a failure of the command.
  if (python.empty() || Run(python, {"-c", "import numpy"}).status != 0) {
    GTEST_SKIP() << "python3 with numpy is not installed";
  }
  UseExampleCorpus();
  Train();
  ASSERT_EQ(Companion({"export", "lsi.trcmodel"}).status, 0);
  // The files cover the forms that the loader has to read: the trainer's model, a terms model with
  // the default options, one of single words without normalisation, and one on 20 components.
  ASSERT_EQ(Companion({"train", "terms.trcmodel"}).status, 0);
  ASSERT_EQ(Companion({"train", "raw.trcmodel", "--no-normalise", "--ngrams", "1"}).status, 0);
  ASSERT_EQ(Companion({"train", "components.trcmodel", "--components", "20"}).status, 0);
  for (const char* model :
       {"lsi.trcmodel", "terms.trcmodel", "raw.trcmodel", "components.trcmodel"}) {
    SCOPED_TRACE(model);
    ChildOutcome command = Companion({"score", "--model", model, "data/pair_output_1.csv"});
    ChildOutcome loader = Run(
        python, {TRC_SOURCE_DIR "/examples/score_with_model.py", model, "data/pair_output_1.csv"});
    ASSERT_EQ(loader.status, 0) << loader.err;
    const std::vector<double> ours = ScoresOf(command.out);
    std::istringstream theirs(loader.out);
    std::vector<double> values;
    // The loader prints one number a line, without a header, in the order of the records.
    for (std::string value; std::getline(theirs, value);) values.push_back(std::stod(value));
    EXPECT_EQ(ours.size(), 400u);
    EXPECT_EQ(values, ours);  // the command's sums in its order: to the bit
  }
}

}  // namespace

namespace {

// A logistic model scores its decision values, as the library fits them,
// and --probability adds their sigmoid; evaluate judges those probabilities
// by their definitions. A model without probabilities and labels other than
// 0/1 for the logistic loss are refused (exit 2).
TEST_F(CompanionTest, LogisticModelsScoreDecisionValuesAndProbabilities) {
  UseExampleCorpus();
  // Fits through the command first and then, with the same options, through the library, so that
  // the printed scores can be compared with predictions from memory.
  ChildOutcome trained = Companion({"train", "l.trcmodel", "--loss", "logistic"});
  ASSERT_EQ(trained.status, 0) << trained.err;
  EXPECT_EQ(Field(trained.out, "loss"), "logistic");
  auto docs = training::ReadTrainingDocuments(dir_->Path("data/pair_output_1.csv"));
  ASSERT_TRUE(docs);
  termmodel::FitOptions options;
  options.loss = termmodel::Loss::kLogistic;
  auto fitted = termmodel::FitTermModel(docs->texts, docs->labels.values, options);
  ASSERT_TRUE(fitted) << fitted.error();

  std::vector<double> scores;
  std::vector<double> probabilities;
  for (const std::string& row : ProbabilityRows("l.trcmodel", "line,package,score,probability")) {
    // Takes the last two columns from the right, so that a comma in the package field would not
    // shift them. The one before the last comma is the score, the one after it the probability.
    const std::size_t last = row.rfind(',');
    const std::size_t before = row.rfind(',', last - 1);
    scores.push_back(std::stod(row.substr(before + 1, last - before - 1)));
    probabilities.push_back(std::stod(row.substr(last + 1)));
  }
  ASSERT_EQ(scores, fitted->predictions);
  double logLoss = 0;
  double brier = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // A decision value of 0 gives 0.5, and larger values go towards 1. The comparison allows for
    // the last few bits of rounding.
    EXPECT_DOUBLE_EQ(probabilities[i], 1 / (1 + std::exp(-scores[i]))) << i;
    const double y = docs->labels.values[i];
    // For label 1 the term is −ln p, for label 0 it is −ln(1 − p), because the other half is
    // multiplied by 0. Probabilities of exactly 0 or 1 would break this sum.
    logLoss -= y * std::log(probabilities[i]) + (1 - y) * std::log(1 - probabilities[i]);
    brier += (probabilities[i] - y) * (probabilities[i] - y);
  }
  ChildOutcome evaluated =
      Companion({"evaluate", "--model", "l.trcmodel", "data/pair_output_1.csv"});
  ASSERT_EQ(evaluated.status, 0) << evaluated.err;
  const std::string logLossRow = Field(evaluated.out, "log_loss");
  const std::string brierRow = Field(evaluated.out, "brier");
  // The model's value is the first column; the conversion stops at the tab before the baseline's.
  // The sums are divided by the 400 records.
  EXPECT_NEAR(std::stod(logLossRow), logLoss / 400, 1e-12);
  EXPECT_NEAR(std::stod(brierRow), brier / 400, 1e-12);

  // A least-squares model of 0/1 labels has Platt's probabilities; the
  // trainer's has none.
  ASSERT_EQ(Companion({"train", "s.trcmodel"}).status, 0);
  ChildOutcome platt =
      Companion({"score", "--model", "s.trcmodel", "--probability", "data/pair_output_1.csv"});
  EXPECT_EQ(platt.status, 0) << platt.err;
  // The trainer's weights are made here because the next command scores without --model.
  Train();
  ChildOutcome none = Companion({"score", "--probability", "data/pair_output_1.csv"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.FirstErrLine(),
            "result_classifier: score: the model in data/clf.weights has no probabilities: they "
            "come with a model of 0/1 labels fitted by result_classifier train (or Python's fit), "
            "by this version or later; fit it again");
  EXPECT_EQ(none.out, "");

  // Labels 0, 1 and 2 are classes, which the logistic loss and auto fit
  // (auto cross-validating both class paths); 2.5 is a value, which neither
  // does.
  WriteTraining("id,a,b,text,label\n1,,,red cars,1\n2,,,blue skies,0\n3,,,red library,2\n");
  ChildOutcome classes = Companion({"train", "c.trcmodel", "--loss", "auto"});
  EXPECT_EQ(classes.status, 0) << classes.err;
  EXPECT_NE(classes.out.find("\nloss\tsquared (auto: cv_accuracy "), std::string::npos)
      << classes.out;
  for (const auto& [loss, label] :
       {std::pair<std::string, std::string>{"logistic", "2.5"}, {"auto", "2.5"}}) {
    WriteTraining("id,a,b,text,label\n1,,,red cars,1\n2,,,blue skies,0\n3,,,red library," + label +
                  "\n");
    // Both commands must give the same sentence; train puts its own name in front and evaluate
    // does not. The label is named by its record's number, the third.
    const std::string rule = "--loss " + loss +
                             " needs labels that are all 0 or 1, and label 3 is " + label +
                             " (the squared loss fits any number)";
    ChildOutcome train = Companion({"train", "x.trcmodel", "--loss", loss});
    EXPECT_EQ(train.status, 2);
    EXPECT_EQ(train.err, "result_classifier: train: " + rule + "\n");
    ChildOutcome evaluate = Companion({"evaluate", "--method", "train", "--loss", loss});
    EXPECT_EQ(evaluate.status, 2);
    EXPECT_EQ(evaluate.err, "result_classifier: " + rule + "\n");
  }
  // The refused runs may not leave a model file.
  EXPECT_FALSE(dir_->Read("x.trcmodel"));
}

}  // namespace

// A corpus of three topics labelled 0, 4 and 7, and one document of its own
// label 9, in the training file's layout.
std::string TopicsCorpus() {
  // Record i takes topic i % 3 and wording i / 3 % 4: record 7 gets topic 1 and wording 2, "blue
  // water sea". The 36 records give each topic 12 documents and each wording 3. The labels have
  // gaps, so confusing a class's position with its value shows up.
  const char* topics[3][4] = {
      {"red apple pie", "apple fruit sweet", "red fruit basket", "pie of apple"},
      {"blue ocean waves", "ocean water deep", "blue water sea", "waves at sea"},
      {"green forest tree", "forest leaves fall", "tall green tree", "leaves of tree"}};
  const char* labels[3] = {"0", "4", "7"};
  std::string csv = "package,version,section,text,label\n";
  for (int i = 0; i < 36; ++i) {
    csv += 'p';
    csv += std::to_string(i);
    csv += ",1,s,";
    csv += topics[i % 3][i / 3 % 4];
    csv += " today,";
    csv += labels[i % 3];
    csv += '\n';
  }
  // One document with a label of its own makes 37 records and a class that cannot be both fitted
  // and held out.
  return csv + "lone,1,s,an odd one,9\n";
}

// A model of classes' probabilities: score --probability adds a column per
// class after the class (ClassModel::Probabilities of the fitted class
// scores, summing to 1), and evaluate --model adds the multi-class log-loss
// and Brier score of them, beside the training shares'.
TEST_F(CompanionTest, ClassModelsGiveProbabilitiesToScoreAndEvaluate) {
  WriteTraining(TopicsCorpus());
  for (const std::string loss : {"squared", "logistic"}) {
    SCOPED_TRACE(loss);
    ChildOutcome trained = Companion({"train", "--loss", loss, "m.trcmodel"});
    ASSERT_EQ(trained.status, 0) << trained.err;
    auto docs = training::ReadTrainingDocuments(dir_->Path("data/pair_output_1.csv"));
    ASSERT_TRUE(docs);
    const auto classes = termmodel::ChooseClasses(docs->labels.values, {});
    // Two checks in one: the call succeeded, and it decided that the labels are classes. The
    // double dereference below relies on both.
    ASSERT_TRUE(classes && *classes);
    termmodel::FitOptions options;
    options.loss = loss == "logistic" ? termmodel::Loss::kLogistic : termmodel::Loss::kSquared;
    auto fitted = termmodel::FitClassModel(docs->texts, **classes, options);
    ASSERT_TRUE(fitted) << fitted.error();
    // The classes in ascending order, which is the order of the columns in the output and of the
    // scores in memory.
    const std::vector<double> values = {0, 4, 7, 9};

    const std::vector<std::string> rows =
        ProbabilityRows("m.trcmodel",
                        "line,package,score_0,score_4,score_7,score_9,class,probability_0,"
                        "probability_4,probability_7,probability_9");
    double logLoss = 0;
    double brier = 0;
    std::size_t i = 0;
    // Counts the rows as it goes, and the count is checked after the loop; an empty output would
    // otherwise pass without a single comparison.
    for (; i < rows.size(); ++i) {
      const std::string& row = rows[i];
      std::vector<std::string> fields;
      std::istringstream parts(row);
      for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
      // Line and package, four scores, the class and four probabilities make 11 columns, so the
      // probability of class c is column 7 + c.
      ASSERT_EQ(fields.size(), 11u) << row;
      std::vector<double> p(4);
      // The fitted scores lie document after document, four each: those of document 2 are at 8 to
      // 11.
      fitted->model.Probabilities(std::span(fitted->scores).subspan(i * 4, 4), p);
      double sum = 0;
      for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(std::stod(fields[7 + c]), p[c]) << row;
        EXPECT_GT(p[c], 0) << row;
        sum += p[c];
        const bool truth = values[c] == docs->labels.values[i];
        if (truth) logLoss -= std::log(p[c]);
        // The multi-class Brier score adds the squared distance from 0 or 1 over the four classes,
        // so a record can reach 2 when a wrong class gets the whole probability. The log-loss
        // above takes the true class alone.
        brier += (p[c] - truth) * (p[c] - truth);
      }
      // The probabilities must sum to 1 within rounding.
      EXPECT_NEAR(sum, 1, 1e-15);
    }
    EXPECT_EQ(i, 37u);

    ChildOutcome evaluated =
        Companion({"evaluate", "--model", "m.trcmodel", "data/pair_output_1.csv"});
    ASSERT_EQ(evaluated.status, 0) << evaluated.err;
    const std::string ll = Field(evaluated.out, "log_loss");
    const std::string br = Field(evaluated.out, "brier");
    ASSERT_NE(ll.find('\t'), std::string::npos) << evaluated.out;
    ASSERT_NE(br.find('\t'), std::string::npos) << evaluated.out;
    EXPECT_NEAR(std::stod(ll.substr(0, ll.find('\t'))), logLoss / 37, 1e-12);
    EXPECT_NEAR(std::stod(br.substr(0, br.find('\t'))), brier / 37, 1e-12);
    // The baseline: the training shares 12/37, 12/37, 12/37 and 1/37.
    const double shareBrier = (36 * ((1 - 12.0 / 37) * (1 - 12.0 / 37) +
                                     2 * (12.0 / 37) * (12.0 / 37) + (1.0 / 37) * (1.0 / 37)) +
                               (1 - 1.0 / 37) * (1 - 1.0 / 37) + 3 * (12.0 / 37) * (12.0 / 37)) /
                              37;
    // A document of a class with 12 members adds (25² + 2 · 12² + 1) / 37² = 914/1369, about
    // 0.668, and the lone one (36² + 3 · 12²) / 37² = 1728/1369, about 1.262. The mean over 37
    // documents is about 0.684.
    EXPECT_NEAR(std::stod(br.substr(br.find('\t') + 1)), shareBrier, 1e-12);
  }
}

// train takes labels of a few whole numbers as classes: its report, score's
// column per class and the class (the library's scores to the bit), and
// evaluate's class figures and picture; --no-classes fits values, and the
// class rules' refusals exit 2 leaving no file.
TEST_F(CompanionTest, TrainFitsClassesThatScoreAndEvaluateAsFitted) {
  WriteTraining(TopicsCorpus());
  ChildOutcome trained = Companion({"train", "m.trcmodel"});
  ASSERT_EQ(trained.status, 0) << trained.err;
  // The brackets give the reason for fitting classes, although no option asked for it.
  EXPECT_EQ(Field(trained.out, "classes"), "4 (labels of 4 whole numbers)");
  EXPECT_NE(trained.out.find("\nclass\tdocuments\n0\t12\n4\t12\n7\t12\n9\t1\n"), std::string::npos)
      << trained.out;
  EXPECT_NE(trained.out.find("\nlambda\tcv_accuracy\tcv_macro_f1\tcv_mse\n"), std::string::npos);
  // The lone document's class is fitted all the same, with a note on standard error.
  EXPECT_NE(trained.err.find("note: class 9 has one training document"), std::string::npos)
      << trained.err;

  auto docs = training::ReadTrainingDocuments(dir_->Path("data/pair_output_1.csv"));
  ASSERT_TRUE(docs);
  // The same choice of classes and the same default options as the command, so the scores must
  // agree to the last bit.
  const auto classes = termmodel::ChooseClasses(docs->labels.values, {});
  ASSERT_TRUE(classes && *classes);
  auto fitted = termmodel::FitClassModel(docs->texts, **classes, {});
  ASSERT_TRUE(fitted) << fitted.error();
  ChildOutcome scored = Companion({"score", "--model", "m.trcmodel", "data/pair_output_1.csv"});
  ASSERT_EQ(scored.status, 0) << scored.err;
  std::istringstream lines(scored.out);
  std::string row;
  std::getline(lines, row);
  EXPECT_EQ(row, "line,package,score_0,score_4,score_7,score_9,class");
  std::size_t i = 0;
  std::size_t right = 0;
  for (; std::getline(lines, row); ++i) {
    std::vector<std::string> fields;
    std::istringstream parts(row);
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    // Line and package, four scores and the class; without --probability the probability columns
    // are left out.
    ASSERT_EQ(fields.size(), 7u) << row;
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(std::stod(fields[2 + c]), fitted->scores[i * 4 + c]) << row;
    }
    // Counts the records whose printed class is their label. The labels are whole numbers, so the
    // conversion loses nothing, and the count serves as the expected accuracy in two reports
    // below.
    right += fields[6] == std::to_string(static_cast<int>(docs->labels.values[i]));
  }
  EXPECT_EQ(i, 37u);

  ChildOutcome evaluated =
      Companion({"evaluate", "--model", "m.trcmodel", "data/pair_output_1.csv", "--svg", "c.svg"});
  ASSERT_EQ(evaluated.status, 0) << evaluated.err;
  EXPECT_EQ(Field(evaluated.out, "classes"), "4");
  // The baseline predicts one class throughout; the largest classes have 12 of the 37 documents,
  // so its accuracy is 12/37.
  EXPECT_EQ(Field(evaluated.out, "accuracy"),
            numtext::FormatShortest(static_cast<double>(right) / 37) + "\t" +
                numtext::FormatShortest(12.0 / 37));
  EXPECT_NE(evaluated.out.find("\nmacro_f1\t"), std::string::npos);
  EXPECT_NE(evaluated.out.find("\nweighted_f1\t"), std::string::npos);
  EXPECT_NE(evaluated.out.find("\nclass\tprecision\trecall\tf1\tsupport\n"), std::string::npos);
  EXPECT_NE(evaluated.out.find("\nconfusion\t0\t4\t7\t9\n"), std::string::npos) << evaluated.out;
  // train's own report and evaluate on the same file must agree on the accuracy.
  EXPECT_EQ(Field(trained.out, "train_accuracy"),
            numtext::FormatShortest(static_cast<double>(right) / 37));
  auto svg = fileio::ReadWholeFile(dir_->Path("c.svg"));
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("Confusion matrix"), std::string::npos);
  EXPECT_NE(svg->find("Reliability of P(predicted class)"), std::string::npos);

  // The method on the same classes, cross-validated: the class figures and
  // picture; --no-classes evaluates values.
  ChildOutcome method =
      Companion({"evaluate", "--method", "train", "--folds", "3", "--svg", "m.svg"});
  ASSERT_EQ(method.status, 0) << method.err;
  EXPECT_EQ(Field(method.out, "method"),
            "3-fold cross-validation on data/pair_output_1.csv, seed 1");
  // Each record is held out once, the lone one of class 9 included. For that fold the class has no
  // training document, and the confusion table must still list it.
  EXPECT_EQ(Field(method.out, "records"), "37");
  EXPECT_EQ(Field(method.out, "classes"), "4");
  EXPECT_NE(method.out.find("\nconfusion\t0\t4\t7\t9\n"), std::string::npos) << method.out;
  EXPECT_NE(method.out.find("\nweighted_f1\t"), std::string::npos);
  // The held-out class probabilities' figures, beside each part's training
  // shares': a Brier score lies within [0, 2].
  for (const char* row : {"log_loss", "brier"}) {
    const std::string figures = Field(method.out, row);
    ASSERT_NE(figures.find('\t'), std::string::npos) << method.out;
    for (const double v : {std::stod(figures.substr(0, figures.find('\t'))),
                           std::stod(figures.substr(figures.find('\t') + 1))}) {
      EXPECT_GT(v, 0) << row;
      // The bound for the log-loss is a loose one: it catches an infinite or runaway value, as a
      // probability of 0 for the true class would give.
      EXPECT_LT(v, std::string(row) == "brier" ? 2 : 40) << row;
    }
  }
  auto methodSvg = fileio::ReadWholeFile(dir_->Path("m.svg"));
  ASSERT_TRUE(methodSvg);
  EXPECT_NE(methodSvg->find("Confusion matrix"), std::string::npos);
  EXPECT_NE(methodSvg->find("Reliability of P(predicted class)"), std::string::npos);
  // With --no-classes the two methods can stand side by side on this file; without it the last
  // refusal below applies.
  ChildOutcome methodValues = Companion({"evaluate", "--method", "both", "--no-classes"});
  ASSERT_EQ(methodValues.status, 0) << methodValues.err;
  EXPECT_EQ(Field(methodValues.out, "classes"), "(missing)");
  EXPECT_NE(Field(methodValues.out, "r2"), "(missing)");

  ChildOutcome values = Companion({"train", "--no-classes", "v.trcmodel"});
  ASSERT_EQ(values.status, 0) << values.err;
  EXPECT_EQ(Field(values.out, "classes"), "(missing)");
  ChildOutcome valueScores =
      Companion({"score", "--model", "v.trcmodel", "data/pair_output_1.csv"});
  // A model of values has one score column and no class column, although the labels are the same
  // as before.
  EXPECT_EQ(valueScores.out.substr(0, valueScores.out.find('\n')), "line,package,score");

  // Makes 1,001 records with labels 0.5, 1.5 and so on up to 1000.5: none of them whole and no two
  // equal, so --classes has to refuse them.
  std::string many = "package,version,section,text,label\n";
  for (int j = 0; j < 1001; ++j) {
    many += "p,1,s,word";
    many += std::to_string(j);
    many += ',';
    many += std::to_string(j);
    many += ".5\n";
  }
  ASSERT_TRUE(dir_->Write("many.csv", many));
  // The searched word is a part of the message that belongs to the rule in question, so a refusal
  // for another reason does not pass.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{"train", "--classes", "--components", "2", "x.trcmodel"}, "components"},
      {{"train", "--classes", "--data", "many.csv", "x.trcmodel"}, "real values"},
      {{"train", "--classes", "--no-classes", "x.trcmodel"}, "--no-classes"},
      {{"evaluate", "--method", "both"}, "--method both: the exact fitter takes the labels as 4 "},
  };
  for (const auto& r : refusals) {
    ChildOutcome refused = Companion(r.args);
    EXPECT_EQ(refused.status, 2) << r.says;
    EXPECT_EQ(refused.out, "") << r.says;
    EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_->Path("x.trcmodel")));
}

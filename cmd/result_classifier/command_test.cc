// End-to-end tests of result_classifier: the built command (TRC_COMPANION)
// run as a child process in a scratch directory, beside the trainer
// (TRC_TRAINER) that makes its model.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "scoring/model_file.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/scratch_dir.h"

namespace {

using trc_testing::ChildOutcome;

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = trc_testing::ScratchDir::Create("trc_companion");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    ASSERT_TRUE(dir_->MakeDirs("data"));
  }

  void WriteTraining(const std::string& content) {
    ASSERT_TRUE(dir_->Write("data/pair_output_1.csv", content));
  }
  void UseExampleCorpus() {
    auto example = fileio::ReadWholeFile(TRC_EXAMPLES_DIR "/data/pair_output_1.csv");
    ASSERT_TRUE(example);
    WriteTraining(*example);
  }
  void Train() {
    ChildOutcome trained = Run(TRC_TRAINER, {});
    ASSERT_EQ(trained.status, 0) << trained.out << trained.err;
  }

  ChildOutcome Run(const std::string& program, std::vector<std::string> args,
                   std::string input = "", std::function<bool()> prepare = {}) {
    trc_testing::ChildSetup setup;
    setup.program = program;
    setup.args = std::move(args);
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

  // The value of the "name<TAB>value" line `name` of a report.
  static std::string Field(const std::string& report, const std::string& name) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(name + "\t", 0) == 0) return line.substr(name.size() + 1);
    }
    return "(missing)";
  }

  std::optional<trc_testing::ScratchDir> dir_;
};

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
      {"unknown method", {"evaluate", "--method", "sgd"}, 2, "", "--method"},
      {"lambda not above 0",
       {"evaluate", "--method", "train", "--lambda", "0"},
       2,
       "",
       "must be a finite number above 0 or auto"},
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
  ASSERT_EQ(rows.size(), 4u) << fromFile.out;
  EXPECT_EQ(rows[0], "line,id,score");
  EXPECT_EQ(rows[1].rfind("2,\"x,1\",", 0), 0u);
  // Empty texts and texts of unknown words score θ(0), the first number of
  // data/clf.weights.
  auto theta = dir_->Read("data/clf.weights");
  ASSERT_TRUE(theta);
  const std::string bias = theta->substr(1, theta->find(',') - 1);
  EXPECT_EQ(rows[2], "4,plain," + bias);
  EXPECT_EQ(rows[3], "6,unknown," + bias);

  EXPECT_EQ(Companion({"score", "-"}, docs).out, fromFile.out);

  ChildOutcome exported = Companion({"export", "model.trcmodel"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  ChildOutcome corpus = Companion({"score", "data/pair_output_1.csv"});
  ChildOutcome withModel =
      Companion({"score", "--model", "model.trcmodel", "data/pair_output_1.csv"});
  ASSERT_EQ(withModel.status, 0) << withModel.err;
  EXPECT_EQ(withModel.out, corpus.out);  // bit for bit
  EXPECT_EQ(std::count(corpus.out.begin(), corpus.out.end(), '\n'), 401);

  // A damaged model file is refused, never read into wrong scores.
  auto bytes = dir_->Read("model.trcmodel");
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(dir_->Write("cut.trcmodel", bytes->substr(0, bytes->size() / 2)));
  ChildOutcome cut = Companion({"score", "--model", "cut.trcmodel", "docs.csv"});
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(cut.out, "");
  EXPECT_NE(cut.err.find("damaged or truncated"), std::string::npos) << cut.err;
}

TEST_F(CompanionTest, RefusesWeightFilesOfAnotherTrainingFile) {
  UseExampleCorpus();
  Train();
  WriteTraining("id,a,b,text,label\n1,,,cat dog,1\n2,,,dog fish,0\n3,,,fish emu,1\n");
  ChildOutcome got = Companion({"score", "data/pair_output_1.csv"});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_NE(got.err.find("were not trained on data/pair_output_1.csv"), std::string::npos)
      << got.err;
}

TEST_F(CompanionTest, EvaluatesTheModelAndTheMethodWithoutWritingData) {
  UseExampleCorpus();
  Train();
  const std::vector<std::string> before = dir_->List("data");
  ChildOutcome model = Companion({"evaluate", "data/pair_output_1.csv"});
  ASSERT_EQ(model.status, 0) << model.err;
  EXPECT_EQ(Field(model.out, "records"), "400");
  EXPECT_EQ(Field(model.out, "status"), "ok");
  EXPECT_EQ(Field(model.out, "accuracy"), "0.8425\t0.8");  // model, then always 0
  EXPECT_EQ(Field(model.out, "true_negatives"), "307\t320");

  ChildOutcome heldOut = Companion({"evaluate", "--svg", "picture.svg"});
  ASSERT_EQ(heldOut.status, 0) << heldOut.err;
  EXPECT_EQ(Field(heldOut.out, "records"), "80");
  EXPECT_EQ(Companion({"evaluate"}).out, heldOut.out);  // deterministic
  EXPECT_NE(Companion({"evaluate", "--seed", "2"}).out, heldOut.out);
  auto svg = dir_->Read("picture.svg");
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("<svg"), std::string::npos);
  ChildOutcome folds = Companion({"evaluate", "--folds", "4"});
  EXPECT_EQ(Field(folds.out, "records"), "400");
  EXPECT_EQ(dir_->List("data"), before);
}

// --method both: the trainer's figures as evaluate alone gives them, the
// exact fitter's beside them, on the same split.
TEST_F(CompanionTest, EvaluatesBothMethodsSideBySide) {
  UseExampleCorpus();
  const std::string fitter = "--lambda=1";
  ChildOutcome trainer = Companion({"evaluate", "--folds", "3"});
  ChildOutcome train = Companion({"evaluate", "--folds", "3", "--method", "train", fitter});
  ChildOutcome both = Companion({"evaluate", "--folds", "3", "--method", "both", fitter});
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
    EXPECT_EQ(Field(both.out, measure),
              model + "\t" + fitted.substr(0, fitted.find('\t')) + alone.substr(model.size()));
  }
}

// 100 documents, ten of which repeat a rare word `repeats` times: the more,
// the stronger the strongest component.
std::string ZebraCorpus(int repeats) {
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

TEST_F(CompanionTest, CheckPredictsWhetherTrainingSettles) {
  UseExampleCorpus();
  ChildOutcome settles = Companion({"check"});
  ASSERT_EQ(settles.status, 0) << settles.err;
  EXPECT_EQ(Field(settles.out, "training"), "will settle");
  EXPECT_EQ(Field(settles.out, "matrix"), "1159 x 400");
  EXPECT_EQ(Field(settles.out, "labels_binary"), "yes");

  WriteTraining(DivergingCorpus());
  ChildOutcome diverges = Companion({"check"});
  ASSERT_EQ(diverges.status, 1) << diverges.err;
  EXPECT_EQ(Field(diverges.out, "training").rfind("will diverge", 0), 0u) << diverges.out;
  ChildOutcome trainer = Run(TRC_TRAINER, {});
  EXPECT_EQ(trainer.status, 2);
  EXPECT_NE(trainer.err.find("Learning diverged"), std::string::npos);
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
  std::string crOnly = example->substr(0, 2000);
  crOnly = crOnly.substr(0, crOnly.rfind('\n') + 1);
  for (char& c : crOnly) c = c == '\n' ? '\r' : c;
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
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"--help"},
      {"evaluate", "--help"},
      {"check"},
      {"score", "data/pair_output_1.csv"},
      {"evaluate", "data/pair_output_1.csv"},
      {"evaluate", "--folds", "2"},
  };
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
  for (const char c : "\xFF\xFE" + docs.substr(0, 40)) {
    utf16 += c;
    if (static_cast<unsigned char>(c) < 0x80) utf16 += '\0';
  }
  std::string crOnly = docs;
  for (char& c : crOnly) c = c == '\n' ? '\r' : c;
  std::string noBomUtf16;
  for (const char c : docs) noBomUtf16 += std::string{c, '\0'};
  const std::string latin1 = header + "x1,,,caf\xE9 na\xEFve r\xE9sum\xE9 library,1\n";
  std::string semicolons = docs;
  for (char& c : semicolons) c = c == ',' ? ';' : c;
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
    EXPECT_EQ(score.out.substr(0, c.outStarts.size()), c.outStarts) << score.out;
    EXPECT_EQ(std::count(score.err.begin(), score.err.end(), '\n'), 1) << score.err;
    EXPECT_NE(score.err.find(c.errHas), std::string::npos) << score.err;
    EXPECT_EQ(score.out.find('\0'), std::string::npos);
    ChildOutcome evaluate = Companion({"evaluate", "docs.csv"});
    EXPECT_EQ(evaluate.status, c.status) << evaluate.err;
    EXPECT_NE(evaluate.err.find(c.errHas), std::string::npos) << evaluate.err;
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
  ASSERT_TRUE(dir_->Write("header_only.csv", "id,a,b,text,label\n1,,,cat,1\n"));
  ASSERT_TRUE(dir_->Write("empty.csv", ""));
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
  ChildOutcome one = Companion({"evaluate", "--holdout", "0.001"});
  EXPECT_EQ(Field(one.out, "records"), "1");
  EXPECT_EQ(Field(one.out, "method"),
            "held out 1 of 400 records (0.25 %) from data/pair_output_1.csv, seed 1");
  EXPECT_EQ(Field(Companion({"evaluate", "--holdout", "0.3333"}).out, "method"),
            "held out 134 of 400 records (33.5 %) from data/pair_output_1.csv, seed 1");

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
// and weights near 1e+52 (the first corpus of "When training diverges" in the
// README, in small). Its 80 % subsets settle.
std::string HugeWeightsCorpus() { return ZebraCorpus(21); }

// The bytes of a model file like `good` but with θ scaled by `factor`.
std::string WithScaledWeights(const std::string& good, double factor) {
  auto decoded = scoring::DecodeModelFile(good);
  EXPECT_TRUE(decoded) << decoded.error();
  const scoring::FoldingModel& m = decoded->model;
  std::vector<double> theta = m.parameters();
  for (double& t : theta) t *= factor;
  auto scaled = scoring::FoldingModel::FromParts(m.vocabulary(), m.idf(), m.basis(),
                                                 m.singularValues(), std::move(theta));
  EXPECT_TRUE(scaled) << scaled.error();
  return scoring::EncodeModelFile(*scaled, decoded->provenance);
}

TEST_F(CompanionTest, RefusesAModelWhoseTrainingDiverged) {
  // A model file whose weights were scaled far past the labels' scale.
  UseExampleCorpus();
  Train();
  ASSERT_EQ(Companion({"export", "good.trcmodel"}).status, 0);
  auto good = dir_->Read("good.trcmodel");
  ASSERT_TRUE(good);
  ASSERT_TRUE(dir_->Write("huge.trcmodel", WithScaledWeights(*good, 1e25)));

  WriteTraining(HugeWeightsCorpus());
  ChildOutcome trained = Run(TRC_TRAINER, {});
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
  EXPECT_FALSE(dir_->Read("out.trcmodel")) << "export wrote a diverged model";
}

TEST_F(CompanionTest, RefusesWeightsTrainedOnOtherLabels) {
  UseExampleCorpus();
  Train();
  auto example = dir_->Read("data/pair_output_1.csv");
  ASSERT_TRUE(example);
  // The same texts, so the same IDF weights; one label flipped.
  std::string relabelled = *example;
  const std::size_t at = relabelled.find(",1\n");
  ASSERT_NE(at, std::string::npos);
  relabelled.replace(at, 3, ",0\n");
  WriteTraining(relabelled);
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
  const std::vector<std::string> before = dir_->List();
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
    ASSERT_GT(old->size(), 4096u);
    ChildOutcome limited = Run(TRC_COMPANION, c.args, "", limitFileSize);
    EXPECT_EQ(limited.status, 2);
    EXPECT_EQ(limited.FirstErrLine(), "result_classifier: write " + c.file + ": file too large");
    EXPECT_EQ(dir_->Read(c.file), old);
    EXPECT_EQ(dir_->List(), before);

    struct stat was, is;
    ASSERT_EQ(stat(dir_->Path(c.file).c_str(), &was), 0);
    ChildOutcome again = Companion(c.args);
    EXPECT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(stat(dir_->Path(c.file).c_str(), &is), 0);
    EXPECT_NE(is.st_ino, was.st_ino) << "written in place";
    EXPECT_EQ(dir_->Read(c.file), old);  // the same content: the same model, the same split
    EXPECT_EQ(dir_->List(), before);
  }
}

// evaluate without FILE says whether training on the whole file settles, and
// when it does not, that the held-out figures do not describe the saved
// model; without figures it counts the records and draws why.
TEST_F(CompanionTest, EvaluatingTheMethodSaysWhetherTheWholeFileSettles) {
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
    ASSERT_TRUE(dir_->Write("p.svg", "old"));
    ChildOutcome got = Companion(c.args);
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

// The README's Python loader (examples/score_with_model.py, quoted in the
// README verbatim) scores like the command.
TEST_F(CompanionTest, ThePythonLoaderScoresLikeTheCommand) {
  auto script = fileio::ReadWholeFile(TRC_SOURCE_DIR "/examples/score_with_model.py");
  auto readme = fileio::ReadWholeFile(TRC_SOURCE_DIR "/README.md");
  ASSERT_TRUE(script && readme);
  EXPECT_NE(readme->find(*script), std::string::npos)
      << "README.md does not quote examples/score_with_model.py";
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "";
  if (python.empty() || Run(python, {"-c", "import numpy"}).status != 0) {
    GTEST_SKIP() << "python3 with numpy is not installed";
  }
  UseExampleCorpus();
  Train();
  ASSERT_EQ(Companion({"export", "model.trcmodel"}).status, 0);
  ChildOutcome command = Companion({"score", "data/pair_output_1.csv"});
  ChildOutcome loader = Run(python, {TRC_SOURCE_DIR "/examples/score_with_model.py",
                                     "model.trcmodel", "data/pair_output_1.csv"});
  ASSERT_EQ(loader.status, 0) << loader.err;
  std::istringstream ours(command.out), theirs(loader.out);
  std::string row, value;
  std::getline(ours, row);  // header
  int compared = 0;
  while (std::getline(ours, row) && std::getline(theirs, value)) {
    const double a = std::stod(row.substr(row.rfind(',') + 1));
    const double b = std::stod(value);
    EXPECT_NEAR(a, b, 1e-12 * (1 + std::abs(a))) << row;
    ++compared;
  }
  EXPECT_EQ(compared, 400);
}

}  // namespace

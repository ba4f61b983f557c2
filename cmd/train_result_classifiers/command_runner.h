// command_runner: a GoogleTest fixture for end-to-end tests that run the built
// command (TRC_COMMAND, set by the build) in a fresh scratch working directory
// with an empty data/ folder, and collect its exit status, standard output,
// standard error and the files it leaves in data/.
#ifndef TRC_CMD_TRAIN_RESULT_CLASSIFIERS_COMMAND_RUNNER_H_
#define TRC_CMD_TRAIN_RESULT_CLASSIFIERS_COMMAND_RUNNER_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/scratch_dir.h"

namespace trc_test {

// What one run of the command left behind.
using Outcome = trc_testing::ChildOutcome;

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scratch = trc_testing::ScratchDir::Create("trc_command");
    ASSERT_TRUE(scratch) << scratch.error();
    scratch_.emplace(std::move(*scratch));
    work_ = scratch_->Path("work");
    auto made = scratch_->MakeDirs("work/data");
    ASSERT_TRUE(made) << made.error();
  }

  void WriteTraining(const std::string& content) {
    auto written = scratch_->Write("work/data/pair_output_1.csv", content);
    ASSERT_TRUE(written) << written.error();
  }

  // Runs the command in `cwd` (the work directory by default) with `args`,
  // the environment `env` (nothing else) and the file-creation mask `mask`.
  // `prepare`, when given, runs in the child just before the command is
  // started (after the change of directory); when it returns false the child
  // ends with status 125 instead.
  Outcome Run(std::vector<std::string> args = {}, std::string cwd = "",
              std::vector<std::string> env = {}, mode_t mask = 022,
              std::function<bool()> prepare = {}) {
    trc_testing::ChildSetup setup;
    setup.program = TRC_COMMAND;
    setup.args = std::move(args);
    setup.cwd = cwd.empty() ? work_ : cwd;
    setup.env = std::move(env);
    setup.umask = mask;
    setup.prepare = std::move(prepare);
    auto outcome = trc_testing::RunChild(setup);
    if (!outcome) {
      ADD_FAILURE() << outcome.error();
      return {};
    }
    return *outcome;
  }

  // The names in data/, sorted.
  std::vector<std::string> DataFiles() const { return scratch_->List("work/data"); }

  // Checks a fatal stop that wrote nothing: exit status 2, standard error
  // exactly `err`, and no file in data/ but the training file.
  void ExpectFatalStop(const Outcome& o, const std::string& err) const {
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, err);
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"pair_output_1.csv"});
  }

  std::optional<trc_testing::ScratchDir> scratch_;
  std::string work_;
};

}  // namespace trc_test

#endif  // TRC_CMD_TRAIN_RESULT_CLASSIFIERS_COMMAND_RUNNER_H_

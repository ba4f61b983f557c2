// command_runner: a GoogleTest fixture for end-to-end tests that run the built
// command (TRC_COMMAND, set by the build) in a fresh scratch working directory
// with an empty data/ folder, and collect its exit status, standard output,
// standard error and the files it leaves in data/.
#ifndef TRC_CMD_TRAIN_RESULT_CLASSIFIERS_COMMAND_RUNNER_H_
#define TRC_CMD_TRAIN_RESULT_CLASSIFIERS_COMMAND_RUNNER_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fileio/fileio.h"

namespace trc_test {

// What one run of the command left behind.
struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;

  // Standard error up to its first line break.
  std::string FirstErrLine() const { return err.substr(0, err.find('\n')); }
};

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trc_command.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ + "/work";
    std::filesystem::create_directories(work_ + "/data");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void WriteTraining(const std::string& content) {
    ASSERT_TRUE(fileio::WriteWholeFile(work_ + "/data/pair_output_1.csv", content, 0644));
  }

  // Runs the command in `cwd` (the work directory by default) with `args`,
  // the environment `env` and the file-creation mask `mask`. `prepare`, when
  // given, runs in the child just before the command is started (after the
  // change of directory); when it returns false the child ends with status
  // 125 instead.
  Outcome Run(std::vector<std::string> args = {}, std::string cwd = "",
              std::vector<std::string> env = {}, mode_t mask = 022,
              const std::function<bool()>& prepare = {}) {
    if (cwd.empty()) cwd = work_;
    const std::string outPath = root_ + "/stdout", errPath = root_ + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
      umask(mask);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
      if (prepare && !prepare()) _exit(125);
      std::vector<char*> argv{const_cast<char*>(TRC_COMMAND)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(TRC_COMMAND, argv.data(), envp.data());
      _exit(127);
    }
    Outcome o;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.out = fileio::ReadWholeFile(outPath).value_or("<no stdout>");
    o.err = fileio::ReadWholeFile(errPath).value_or("<no stderr>");
    return o;
  }

  // The names in data/, sorted.
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_ + "/data")) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Checks a fatal stop that wrote nothing: exit status 2, standard error
  // exactly `err`, and no file in data/ but the training file.
  void ExpectFatalStop(const Outcome& o, const std::string& err) const {
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, err);
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"pair_output_1.csv"});
  }

  std::string root_, work_;
};

}  // namespace trc_test

#endif  // TRC_CMD_TRAIN_RESULT_CLASSIFIERS_COMMAND_RUNNER_H_

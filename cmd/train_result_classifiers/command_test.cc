// End-to-end tests: the built command, run in a scratch working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fileio/fileio.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/command_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ + "/work";
    fs::create_directories(work_ + "/data");
  }
  void TearDown() override { fs::remove_all(root_); }

  void WriteTraining(const std::string& content) {
    ASSERT_TRUE(fileio::WriteWholeFile(work_ + "/data/pair_output_1.csv", content, 0644));
  }

  // Runs the command in `cwd` (the work directory by default) with `args`,
  // collecting its exit status and both output streams.
  Outcome Run(std::vector<std::string> args = {}, std::string cwd = "",
              std::vector<std::string> env = {}) {
    if (cwd.empty()) cwd = work_;
    const std::string outPath = root_ + "/stdout", errPath = root_ + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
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

  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_ + "/data")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_, work_;
};

TEST_F(CommandTest, MissingDataDirectoryIsFatal) {
  fs::remove_all(work_ + "/data");
  Outcome o = Run();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "panic: open data/pair_output_1.csv: no such file or directory\n");
  EXPECT_FALSE(fs::exists(work_ + "/data"));
}

TEST_F(CommandTest, TrainingFileThatIsADirectory) {
  fs::create_directory(work_ + "/data/pair_output_1.csv");
  Outcome o = Run();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "panic: read data/pair_output_1.csv: is a directory\n");
}

TEST_F(CommandTest, MalformedFilesStopFatallyWithTheParseError) {
  const struct {
    const char* name;
    const char* content;
    const char* err;
  } cases[] = {
      {"field count", "a,b,c,d,e\n1,2,3,4\n", "panic: record on line 2: wrong number of fields\n"},
      {"bare quote", "a,b,c,d,e\n1,2,3,x\"y,5\n",
       "panic: parse error on line 2, column 8: bare \" in non-quoted-field\n"},
      {"too few fields", "a,b,c,d\n1,2,3,4\n",
       "panic: data/pair_output_1.csv: its records have 4 fields, but at least 5 are needed: "
       "the text is field 3 and the label field 4, counting from 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTraining(c.content);
    Outcome o = Run();
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"pair_output_1.csv"});
  }
}

}  // namespace

/*
 * Checks RunChild against a table of child set-ups, each paired with the exact status, standard
 * output and standard error it must yield. The cases run a /bin/sh script, a program path that
 * does not exist, or a function, and one loop takes them all through the same comparison.
 */
#include "testing/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace trc_testing {
namespace {

// /bin/sh -c `script` `args`...
ChildSetup Shell(std::string script, std::vector<std::string> args = {}) {
  // With sh -c, the first word after the script becomes $0 and the next one $1, so {"a", "b"} is
  // printed as "a b".
  ChildSetup setup;
  setup.program = "/bin/sh";
  setup.args = {"-c", std::move(script)};
  setup.args.insert(setup.args.end(), args.begin(), args.end());
  return setup;
}

TEST(ChildProcessTest, RunsTheProgramAsSpecified) {
  auto scratch = ScratchDir::Create("child_process_test");
  ASSERT_TRUE(scratch) << scratch.error();
  ASSERT_TRUE(scratch->MakeDirs("work"));
  const std::string work = scratch->Path("work");

  const struct {
    const char* name;
    ChildSetup setup;
    ChildOutcome want;
  } cases[] = {
      {"input, arguments, outputs and status",
       Shell("cat; echo \" $0 $1\"; echo oops >&2; exit 3", {"a", "b"}),
       {3, "in a b\n", "oops\n"}},
      {"the environment is exactly the given one",
       [] {
         // ${HOME-unset} prints "unset" only when HOME is not set at all, so the case shows that
         // nothing comes in from this process's environment.
         ChildSetup s = Shell("echo \"$A|$B|${HOME-unset}\"");
         s.env = {"A=1", "B=two words"};
         return s;
       }(),
       {0, "1|two words|unset\n", ""}},
      {"working directory and umask",
       [&work] {
         ChildSetup s = Shell("pwd; umask");
         s.cwd = work;
         s.umask = 027;
         return s;
       }(),
       {0, work + "\n0027\n", ""}},
      {"ended by a signal", Shell("kill -TERM $$"), {128 + 15, "", ""}},
      {"missing directory",
       [] {
         ChildSetup s = Shell("true");
         s.cwd = "/nonexistent/dir";
         return s;
       }(),
       {127, "", ""}},
      {"missing program",
       [] {
         ChildSetup s;
         s.program = "/nonexistent/program";
         return s;
       }(),
       {127, "", ""}},
      {"prepare refuses",
       [] {
         // Had the shell started, "ran" would show in the output, which is expected to be empty.
         ChildSetup s = Shell("echo ran");
         s.prepare = [] { return false; };
         return s;
       }(),
       {125, "", ""}},
      {"a function instead of a program",
       [] {
         ChildSetup s;
         s.body = [] {
           // write goes straight to descriptor 1, so no stdio buffer needs flushing before the
           // child ends.
           [[maybe_unused]] auto n = write(1, "body\n", 5);
           return 7;
         };
         return s;
       }(),
       {7, "body\n", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildSetup setup = c.setup;
    // Set for every case, though only the script with cat reads it.
    setup.input = "in";
    auto got = RunChild(setup);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, c.want.status);
    EXPECT_EQ(got->out, c.want.out);
    EXPECT_EQ(got->err, c.want.err);
  }
}

}  // namespace
}  // namespace trc_testing

// testing/child_process: runs a program, or a function, as a child process
// with a chosen working directory, environment, umask and standard input, and
// collects how it ended and everything it wrote to standard output and
// standard error.
//
// Standard input, output and error are anonymous in-memory files, so nothing
// is left on disk and a child that writes much cannot block on a pipe.
// RunChild waits for the child; only failures of this process to start or
// watch it (fork, the in-memory files) are errors. What goes wrong inside the
// child shows in its status: 127 when the working directory cannot be entered
// or the program cannot be started, 125 when `prepare` returns false.
#ifndef TRC_TESTING_CHILD_PROCESS_H_
#define TRC_TESTING_CHILD_PROCESS_H_

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace trc_testing {

struct ChildSetup {
  // The executable, by path (no PATH search); argv[0] is this path.
  std::string program;
  // argv[1], argv[2], ...
  std::vector<std::string> args;
  // The working directory; empty for this process's own.
  std::string cwd;
  // The program's whole environment, "NAME=value" each (nothing is
  // inherited); `body` keeps this process's.
  std::vector<std::string> env;
  // The file-creation mask of the child.
  mode_t umask = 022;
  // What the child reads on standard input.
  std::string input;
  // Runs in the child after the change of directory, just before the program
  // starts (or `body` runs); returning false ends the child with status 125.
  std::function<bool()> prepare;
  // When set, runs in the child instead of `program` (which is then ignored);
  // its result is the exit status. It need not return: exiting is fine.
  std::function<int()> body;
};

// How a child ended.
struct ChildOutcome {
  // The exit status, or 128 + the signal that ended the child.
  int status = -1;
  std::string out;
  std::string err;

  // Standard error up to its first line break.
  std::string FirstErrLine() const { return err.substr(0, err.find('\n')); }
};

std::expected<ChildOutcome, std::string> RunChild(const ChildSetup& setup);

// For ChildSetup::prepare: the child's standard output made the full device
// /dev/full (every write fails with ENOSPC), or a pipe whose reading end is
// closed, with SIGPIPE's disposition set to `action` (SIG_IGN: writes fail
// with EPIPE; SIG_DFL: the first write ends the child).
bool StdoutToFullDevice();
bool StdoutToClosedPipe(void (*action)(int));

// The "LD_PRELOAD=..." entry of a child's environment that preloads the shared
// library `library` into a program built as this test is: under
// AddressSanitizer its runtime must come first in the list, and it is the one
// this process has loaded.
std::string PreloadEntry(const std::string& library);

// For ChildSetup::prepare: makes the kernel refuse every new thread of the
// child and of the program it goes on to run, as it does past RLIMIT_NPROC
// (EAGAIN), through a seccomp filter: clone3 fails with ENOSYS, which makes
// the C library fall back to clone, and clone fails with EAGAIN when asked
// for a thread. New processes are not affected. RLIMIT_NPROC itself would not
// do, as the tests run as root, for whom it is not enforced. True when the
// filter is in place and a thread indeed cannot be started (false, and so
// status 125, where seccomp is not available).
bool RefuseThreads();

}  // namespace trc_testing

#endif  // TRC_TESTING_CHILD_PROCESS_H_

#include "base/fileio/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal/fatal.h"
#include "testing/child_process.h"

// Faults the system cannot be made to give on demand: this executable's own
// fsync and close, which the library's calls reach (an executable's
// definitions come first), fail with the errno a test sets, fsync for a
// directory or for a file, close for a file open for writing; otherwise they
// make the system call. (ThreadSanitizer keeps its own close, which tracks
// descriptors.)
namespace injected {
std::atomic<int> fsyncDirectoryError{0};
std::atomic<int> fsyncFileError{0};
std::atomic<int> closeWrittenFileError{0};
std::atomic<int> fileSyncs{0};
std::atomic<int> directorySyncs{0};
}  // namespace injected

extern "C" int fsync(int fd) {
  struct stat st;
  const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ++(directory ? injected::directorySyncs : injected::fileSyncs);
  if (const int err = (directory ? injected::fsyncDirectoryError : injected::fsyncFileError).load();
      err != 0) {
    errno = err;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

#if !defined(__SANITIZE_THREAD__)
#define TRC_CLOSE_INJECTED 1
extern "C" int close(int fd) {
  struct stat st;
  const int err = injected::closeWrittenFileError.load();
  const bool fail = err != 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY;
  const long closed = ::syscall(SYS_close, fd);
  if (fail) {
    errno = err;
    return -1;
  }
  return static_cast<int>(closed);
}
#endif

namespace fileio {
namespace {

class FileioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fileio_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FileioTest, ReadErrorsNameTheFailingOperation) {
  auto missing = ReadWholeFile(dir_ + "/nope.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + dir_ + "/nope.csv: no such file or directory");

  auto directory = ReadWholeFile(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "read " + dir_ + ": is a directory");
}

TEST_F(FileioTest, WriteThenReadBackAndTruncate) {
  const std::string path = dir_ + "/f";
  std::string big(3 << 20, 'x');
  big[12345] = '\0';
  ASSERT_TRUE(WriteWholeFile(path, big, 0644));
  auto back = ReadWholeFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, big);

  ASSERT_TRUE(WriteWholeFile(path, "short", 0644));
  EXPECT_EQ(*ReadWholeFile(path), "short");
  EXPECT_EQ(*ReadWholeFile("/dev/null"), "");  // not a regular file: read until end
}

TEST_F(FileioTest, WriteErrors) {
  auto inDirectory = WriteWholeFile(dir_, "x", 0644);
  ASSERT_FALSE(inDirectory);
  EXPECT_EQ(inDirectory.error(), "open " + dir_ + ": is a directory");

  auto full = WriteWholeFile("/dev/full", "x", 0644);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "write /dev/full: no space left on device");
}

// The checked write reports what the unchecked one ignores; a closed pipe
// still ends the process by SIGPIPE unless that is ignored.
TEST(WriteStdoutChecked, ReportsTheCauseOfAFailedWrite) {
  const struct {
    const char* name;
    std::function<bool()> prepare;
    int status;
    std::string err;
  } cases[] = {
      {"full device", trc_testing::StdoutToFullDevice, 2,
       "write standard output: no space left on device\n"},
      {"closed pipe, SIGPIPE ignored", [] { return trc_testing::StdoutToClosedPipe(SIG_IGN); }, 2,
       "write standard output: broken pipe\n"},
      {"closed pipe, SIGPIPE at its default",
       [] { return trc_testing::StdoutToClosedPipe(SIG_DFL); }, 128 + SIGPIPE, ""},
      {"ordinary output", [] { return true; }, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trc_testing::ChildSetup setup;
    setup.prepare = c.prepare;
    setup.body = [] {
      WriteStdout(std::string(1 << 16, 'x'));  // ignores the failure
      auto written = WriteStdoutChecked(std::string(1 << 16, 'y'));
      if (written) return 0;
      fatal::WriteErrorLine(written.error());
      return 2;
    };
    auto got = trc_testing::RunChild(setup);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(got->out, std::string(1 << 16, 'x') + std::string(1 << 16, 'y'));
    }
  }
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The two ways WriteFileAtomically writes the new file: unnamed (O_TMPFILE,
// wherever the file system has it) and, where it does not, named beside the
// target. Each test of the replacement runs both; the switch is set for the
// test's lifetime (and so in the children it forks).
class AtomicWriteTest : public FileioTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FileioTest::SetUp();
    testing_switches::RefuseUnnamedFiles(GetParam());
  }
  void TearDown() override {
    testing_switches::RefuseUnnamedFiles(false);
    FileioTest::TearDown();
  }
};
INSTANTIATE_TEST_SUITE_P(Ways, AtomicWriteTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST_P(AtomicWriteTest, ReplacesTheFileAsAWhole) {
  const std::string path = dir_ + "/model";
  ASSERT_TRUE(WriteWholeFile(path, "old content", 0640));
  // A reader that opened the old file keeps reading the old file whole: the
  // new content comes in a new file, renamed over the old one.
  const int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  const std::string fresh(1 << 20, 'n');
  ASSERT_TRUE(WriteFileAtomically(path, fresh, 0666));
  char buffer[32] = {};
  EXPECT_EQ(pread(reader, buffer, sizeof buffer, 0), 11);
  EXPECT_EQ(std::string(buffer), "old content");
  close(reader);
  EXPECT_EQ(*ReadWholeFile(path), fresh);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "an existing file keeps its permission bits";
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"model"}) << "a temporary file was left";

  // A new file gets the mode less the umask; a bare name is written in the
  // working directory; a symbolic link keeps leading to the replaced file.
  ASSERT_TRUE(WriteFileAtomically(dir_ + "/new", "x", 0604));
  ASSERT_EQ(stat((dir_ + "/new").c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0604u & ~mask);
  ASSERT_EQ(symlink("model", (dir_ + "/link").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(dir_ + "/link", "through the link", 0666));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link"));
  EXPECT_EQ(*ReadWholeFile(path), "through the link");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"link", "model", "new"}));
}

// A failed sync or close of the new file fails the write before the rename,
// leaving the old file whole and nothing beside it; a failed sync of the
// directory comes after it and says that the file is replaced; a directory
// that cannot be synced at all (EINVAL) is no error. The file is synced
// before the directory, once each.
TEST_P(AtomicWriteTest, FailedSyncsAndClosesAreReported) {
  const std::string path = dir_ + "/model";
  const struct {
    const char* name;
    std::atomic<int>& fault;
    int err;
    std::string wantError;  // empty: success
    int fileSyncs;
    int directorySyncs;
  } cases[] = {
      {"file sync", injected::fsyncFileError, EIO, "sync " + path + ": input/output error", 1, 0},
      {"close", injected::closeWrittenFileError, EIO, "close " + path + ": input/output error", 1,
       0},
      {"directory sync", injected::fsyncDirectoryError, EIO,
       "sync " + dir_ + ": input/output error (" + path +
           " is replaced, but a crash may still undo that)",
       1, 1},
      {"directory sync not supported", injected::fsyncDirectoryError, EINVAL, "", 1, 1},
      {"file sync interrupted", injected::fsyncFileError, EINTR,
       "sync " + path + ": interrupted system call", 1, 0},
  };
  for (const bool replacing : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (replacing ? ", replacing" : ", new file"));
#if !defined(TRC_CLOSE_INJECTED)
      if (&c.fault == &injected::closeWrittenFileError) continue;
#endif
      std::filesystem::remove(path);
      if (replacing) {
        ASSERT_TRUE(WriteWholeFile(path, "old", 0644));
      }
      injected::fileSyncs = 0;
      injected::directorySyncs = 0;
      c.fault = c.err;
      auto written = WriteFileAtomically(path, "new", 0644);
      c.fault = 0;
      EXPECT_EQ(injected::fileSyncs, c.fileSyncs);
      EXPECT_EQ(injected::directorySyncs, c.directorySyncs);
      const bool replaced = c.wantError.empty() || &c.fault == &injected::fsyncDirectoryError;
      if (c.wantError.empty()) {
        EXPECT_TRUE(written) << written.error();
      } else {
        EXPECT_EQ(written ? std::string("success") : written.error(), c.wantError);
      }
      auto content = ReadWholeFile(path);
      if (replaced) {
        EXPECT_EQ(content.value_or("(none)"), "new");
      } else if (replacing) {
        EXPECT_EQ(content.value_or("(none)"), "old");
      } else {
        EXPECT_FALSE(content) << "a new file was left holding " << *content;
      }
      EXPECT_EQ(Names(dir_), replaced || replacing ? std::vector<std::string>{"model"}
                                                   : std::vector<std::string>{})
          << "a temporary file was left";
    }
  }
}

// Names as long as a file name may be (255 bytes) are replaced too: the
// hidden name beside them is cut to fit.
TEST_P(AtomicWriteTest, ReplacesAFileOfTheLongestName) {
  for (const std::size_t length : {1, 200, 255}) {
    SCOPED_TRACE(length);
    const std::string path = dir_ + "/" + std::string(length, 'm');
    ASSERT_TRUE(WriteWholeFile(path, "old", 0644));
    auto written = WriteFileAtomically(path, "new", 0644);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(ReadWholeFile(path).value_or("(none)"), "new");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{std::string(length, 'm')});
    std::filesystem::remove(path);
  }
}

// A symbolic link to a file not yet there is written through: the file is
// made where the link leads, and the link stays.
TEST_P(AtomicWriteTest, ALinkToNoFileIsWrittenThrough) {
  ASSERT_EQ(symlink("model", (dir_ + "/link").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(dir_ + "/link", "through the link", 0644));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link"));
  EXPECT_EQ(ReadWholeFile(dir_ + "/model").value_or("(none)"), "through the link");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"link", "model"}));
}

TEST_F(FileioTest, AtomicWriteThroughAPipeWritesInPlace) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(WriteFileAtomically(fifo, "piped", 0666));
  char buffer[16] = {};
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 5);
  close(reader);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"fifo"});
}

// Writes that fail part way leave the old file whole and nothing beside it.
TEST_P(AtomicWriteTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string path = dir_ + "/model";
  const std::string old(100000, 'o');
  const struct {
    const char* name;
    std::string target;
    std::string wantError;
  } cases[] = {
      // The size limit stops the write after 64 KiB.
      {"file size limit", path, "write " + path + ": file too large"},
      {"missing directory", dir_ + "/none/model",
       "open " + dir_ + "/none/model: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteWholeFile(path, old, 0644));
    trc_testing::ChildSetup setup;
    setup.body = [&] {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit {
        1 << 16, 1 << 16
      };
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      auto written = WriteFileAtomically(c.target, std::string(300000, 'n'), 0666);
      if (written) return 4;
      WriteStdout(written.error());
      return 0;
    };
    auto child = trc_testing::RunChild(setup);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->status, 0);
    EXPECT_EQ(child->out, c.wantError);
    EXPECT_EQ(*ReadWholeFile(path), old);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"model"}) << "a temporary file was left";
  }
}

// A writer killed (SIGKILL, nothing runs after it) at moments spread over
// its write, its sync and its rename: each kill leaves the target whole, old
// or new (or missing when there was none), and nothing beside it. The one
// exception is a kill between the link of the finished new file under its
// hidden name and the rename over the target, two system calls: that leaves
// the hidden name holding the whole new file beside the old target. A new
// target is linked under its own name, so it has no such window.
TEST_F(FileioTest, AKilledAtomicWriteLeavesNothingBehind) {
  const std::string path = dir_ + "/model";
  const std::string old(1 << 20, 'o');
  std::string fresh(16 << 20, 'n');
  for (std::size_t i = 0; i < fresh.size(); i += 4096) fresh[i] = static_cast<char>(i >> 12);

  // Starts a writer; returns its process id once it is about to write.
  const auto start = [&]() -> pid_t {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      if (write(ready[1], "w", 1) != 1) _exit(3);
      _exit(WriteFileAtomically(path, fresh, 0644) ? 0 : 2);
    }
    close(ready[1]);
    char byte;
    const bool started = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return started ? pid : -1;
  };
  const auto finish = [](pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  };

  // One write undisturbed gives the time the kills are spread over.
  const auto before = std::chrono::steady_clock::now();
  const pid_t whole = start();
  ASSERT_GT(whole, 0);
  const int status = finish(whole);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto span = std::chrono::steady_clock::now() - before;

  constexpr int kKills = 48;
  int outcomes[3] = {};  // the target old or missing, new, hidden name left
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    const bool replacing = k % 3 != 2;  // every third write makes a new file
    std::filesystem::remove(path);
    if (replacing) {
      ASSERT_TRUE(WriteWholeFile(path, old, 0644));
    }
    const pid_t pid = start();
    ASSERT_GT(pid, 0);
    // Delays that grow as the square of k, from almost none to a quarter past
    // the undisturbed write's end: half of them fall in its first quarter.
    std::this_thread::sleep_for(span * 5 * (k + 1) * (k + 1) / (4 * kKills * kKills));
    kill(pid, SIGKILL);
    finish(pid);

    const std::vector<std::string> names = Names(dir_);
    auto content = ReadWholeFile(path);
    const bool isNew = content && *content == fresh;
    if (isNew) {
      EXPECT_EQ(names, std::vector<std::string>{"model"});
    } else if (replacing) {
      EXPECT_TRUE(content && *content == old) << "the old file was damaged";
    } else {
      EXPECT_FALSE(content) << "a new file appeared with " << content->size() << " bytes";
    }
    int left = 0;
    for (const std::string& name : names) {
      if (name == "model") continue;
      ++left;
      auto leftover = ReadWholeFile(dir_ + "/" + name);
      EXPECT_TRUE(replacing && !isNew && leftover && *leftover == fresh)
          << name << " was left, holding " << (leftover ? leftover->size() : 0) << " bytes";
      std::filesystem::remove(dir_ + "/" + name);
    }
    ++outcomes[left > 0 ? 2 : isNew ? 1 : 0];
  }
  RecordProperty("old_or_missing", outcomes[0]);
  RecordProperty("new", outcomes[1]);
  RecordProperty("hidden_name_left", outcomes[2]);
}

TEST_F(FileioTest, DirectoryLocksShareOrExclude) {
  auto shared = DirectoryLock::Acquire(dir_, DirectoryLock::Mode::kShared);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->held());
  // Another reader gets in at once; a writer waits for the readers.
  const int other = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(flock(other, LOCK_UN), 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  std::optional<DirectoryLock> released(std::move(*shared));
  released.reset();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the lock outlived its holder";

  // A reader waits for a writer.
  bool got = false;
  std::thread waiter([&] {
    auto lock = DirectoryLock::Acquire(dir_, DirectoryLock::Mode::kShared);
    got = lock.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(got);
  EXPECT_EQ(flock(other, LOCK_UN), 0);
  waiter.join();
  EXPECT_TRUE(got);
  close(other);

  // A directory that cannot be opened is used without the lock.
  auto missing = DirectoryLock::Acquire(dir_ + "/none", DirectoryLock::Mode::kShared);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->held());
}

TEST(DirectoryOf, NamesTheHoldingDirectory) {
  const struct {
    const char* path;
    const char* dir;
  } cases[] = {{"data/clf.weights", "data"}, {"model", "."}, {"/model", "/"}, {"/a/b/c", "/a/b"}};
  for (const auto& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.dir) << c.path;
}

TEST(OpError, LowerCasesTheDescription) {
  EXPECT_EQ(OpError("close", "a/b", EACCES), "close a/b: permission denied");
}

}  // namespace
}  // namespace fileio

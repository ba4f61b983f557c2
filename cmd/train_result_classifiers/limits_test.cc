// The built command under resource limits that batch systems and containers
// set: an address-space limit (RLIMIT_AS), a data limit (RLIMIT_DATA), and a
// process in which no thread can be started. Whatever the limit, a run must
// end within seconds in one of the command's own endings: exit 0 with the
// bytes of an unlimited run (standard output and both weight files), or exit 2
// with standard error exactly "panic: out of memory" and no weight file. Only
// a limit too small for the shared libraries themselves may end a run in the
// dynamic loader (exit 127), before any of the command's code runs.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fileio/fileio.h"
#include "testing/child_process.h"
#include "train_result_classifiers/command_runner.h"

namespace {

using trc_test::Outcome;

// A run still going after this long is taken for hung and ended by SIGALRM.
constexpr unsigned kRunSeconds = 30;
constexpr int kHungStatus = 128 + SIGALRM;

// Limits at or below this may stop the dynamic loader from mapping the
// libraries (OpenBLAS alone maps some 36 MB).
constexpr long kLoaderMb = 48;

const std::vector<std::string> kOnlyInput = {"pair_output_1.csv"};

// What an unlimited run leaves behind.
struct Result {
  std::string out, clf, tfidf;
};

class LimitsTest : public trc_test::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    auto training = fileio::ReadWholeFile(TRC_EXAMPLES_DIR "/data/pair_output_1.csv");
    ASSERT_TRUE(training) << training.error();
    WriteTraining(*training);
    Outcome o = Run();
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.err, "");
    unlimited_ = {o.out, Data("clf.weights"), Data("tfidf.weights")};
  }

  std::string Data(const std::string& name) const {
    return fileio::ReadWholeFile(work_ + "/data/" + name).value_or("<missing>");
  }

  // Runs the command with `limit` applied in the child, bounded in time, from
  // a data/ folder holding only the training file.
  Outcome RunLimited(const std::function<bool()>& limit) {
    std::filesystem::remove(work_ + "/data/clf.weights");
    std::filesystem::remove(work_ + "/data/tfidf.weights");
    return Run({}, "", {}, 022, [&limit] {
      alarm(kRunSeconds);
      return limit();
    });
  }

  void ExpectUnlimitedBytes(const Outcome& o) const {
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, unlimited_.out);
    EXPECT_EQ(Data("clf.weights"), unlimited_.clf);
    EXPECT_EQ(Data("tfidf.weights"), unlimited_.tfidf);
  }

  Result unlimited_;
};

// Address-space and data limits from below what the libraries need, through
// the bands where OpenBLAS's work buffers (128 MiB each, one per thread) do
// not fit, fit for one thread or for two, to far more than the run needs.
TEST_F(LimitsTest, MemoryLimitsEndInTheCommandsOwnEndings) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
#endif
  const struct {
    const char* name;
    int resource;
    long mb;
  } cases[] = {
      {"address space", RLIMIT_AS, 16},   {"address space", RLIMIT_AS, 32},
      {"address space", RLIMIT_AS, 48},   {"address space", RLIMIT_AS, 64},
      {"address space", RLIMIT_AS, 100},  {"address space", RLIMIT_AS, 160},
      {"address space", RLIMIT_AS, 200},  {"address space", RLIMIT_AS, 260},
      {"address space", RLIMIT_AS, 400},  {"address space", RLIMIT_AS, 1024},
      {"address space", RLIMIT_AS, 4096}, {"data", RLIMIT_DATA, 1},
      {"data", RLIMIT_DATA, 16},          {"data", RLIMIT_DATA, 64},
      {"data", RLIMIT_DATA, 130},         {"data", RLIMIT_DATA, 150},
      {"data", RLIMIT_DATA, 200},         {"data", RLIMIT_DATA, 270},
      {"data", RLIMIT_DATA, 400},         {"data", RLIMIT_DATA, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.mb) + " MB");
    const rlimit limit{static_cast<rlim_t>(c.mb) << 20, static_cast<rlim_t>(c.mb) << 20};
    Outcome o = RunLimited([&] { return setrlimit(c.resource, &limit) == 0; });
    switch (o.status) {
      case 0:
        ExpectUnlimitedBytes(o);
        break;
      case 2:
        ExpectFatalStop(o, "panic: out of memory\n");
        break;
      case 127:
        EXPECT_LE(c.mb, kLoaderMb)
            << "the dynamic loader failed under a limit that leaves room for it";
        EXPECT_NE(o.err.find("error while loading shared libraries"), std::string::npos) << o.err;
        EXPECT_EQ(DataFiles(), kOnlyInput);
        break;
      default:
        ADD_FAILURE() << (o.status == kHungStatus
                              ? "still running after " + std::to_string(kRunSeconds) + " s"
                              : "exit status " + std::to_string(o.status))
                      << ", standard error: " << o.err;
    }
  }
}

// With no thread to be had, the products the run would split over two threads
// run whole on one: the same bytes, and nothing from any library on standard
// error.
TEST_F(LimitsTest, NoThreadCanBeStarted) {
  Outcome o = RunLimited(trc_testing::RefuseThreads);
  if (o.status == 125) {
    GTEST_SKIP()
        << "cannot refuse threads here: a seccomp filter (prctl PR_SET_SECCOMP) is not available";
  }
  EXPECT_EQ(o.status, 0) << (o.status == kHungStatus ? "hung" : o.err);
  ExpectUnlimitedBytes(o);
}

}  // namespace

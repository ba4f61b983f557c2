// result_classifier under the limits batch systems and containers set: an
// address-space limit (RLIMIT_AS), and a process in which no thread can be
// started. Whatever the limit, a run ends within seconds in one of the
// command's own endings: exit 0 with the bytes of an unlimited run, or exit 2
// with standard error exactly "result_classifier: out of memory", or for
// train its refusal of a fit that would not fit, one line (only a limit too
// small for the shared libraries may end a run in the dynamic loader, exit
// 127). The subcommands that never factorise load neither OpenBLAS nor its
// work buffer (128 MiB of address space) and run under limits far below it,
// a terms model of more than 5 MB included.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio/fileio.h"
#include "testing/child_process.h"
#include "testing/scratch_dir.h"

namespace {

using trc_testing::ChildOutcome;

// A run still going after this long is taken for hung and ended by SIGALRM.
constexpr unsigned kRunSeconds = 30;
constexpr int kHungStatus = 128 + SIGALRM;
// Limits at or below this may stop the dynamic loader from mapping the
// libraries the command starts with (about 12 MB; OpenBLAS, some 48 MB with
// LAPACK, is loaded only by the subcommands that factorise). Above the
// libraries, even the program's static initialisers end in the message.
constexpr long kLoaderMb = 16;
constexpr char kOutOfMemory[] = "result_classifier: out of memory\n";

// `documents` texts of 30 to 90 made-up words each, drawn mostly from the
// first words of a 6,000-word vocabulary (as in real text), with a label of 1
// where the text holds one of the words 0 to 99: a corpus much like a list of
// package descriptions, made the same on every run.
std::string MadeUpCorpus(int documents) {
  uint64_t state = 42;
  auto next = [&state](uint64_t below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % below;
  };
  std::vector<std::string> words;
  for (int w = 0; w < 6000; ++w) {
    std::string word;
    for (int n = w + 1; n > 0; n /= 20) word += static_cast<char>('a' + n % 20);
    words.push_back(word + "ing");
  }
  std::string csv = "package,version,section,text,label\n";
  for (int d = 0; d < documents; ++d) {
    std::string text;
    bool marked = false;
    const uint64_t length = 30 + next(61);
    for (uint64_t i = 0; i < length; ++i) {
      const uint64_t w = next(1 + next(words.size()));  // smaller indexes more often
      marked = marked || w < 100;
      text += (i == 0 ? "" : " ") + words[w];
    }
    csv.append("p").append(std::to_string(d)).append(",1,misc,\"").append(text);
    csv.append(marked ? "\",1\n" : "\",0\n");
  }
  return csv;
}

class CompanionLimitsTest : public ::testing::Test {
 protected:
  // One folder for every case: the example corpus with the trainer's weight
  // files (for the subcommands that factorise), a made-up corpus of 2,000
  // texts with the model train fits on it, and the larger model (above 5 MB)
  // of 5,000 such texts.
  static void SetUpTestSuite() {
    auto dir = trc_testing::ScratchDir::Create("trc_companion_limits");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    auto example = fileio::ReadWholeFile(TRC_EXAMPLES_DIR "/data/pair_output_1.csv");
    ASSERT_TRUE(example) << example.error();
    ASSERT_TRUE(dir_->Write("data/pair_output_1.csv", *example));
    ASSERT_TRUE(dir_->Write("texts.csv", MadeUpCorpus(2000)));
    ChildOutcome trained = Run(TRC_TRAINER, {});
    ASSERT_EQ(trained.status, 0) << trained.err;
    ChildOutcome fitted = Run(TRC_COMPANION, {"train", "--data", "texts.csv", "m.trcmodel"});
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    ASSERT_TRUE(dir_->Write("more.csv", MadeUpCorpus(5000)));
    fitted = Run(TRC_COMPANION, {"train", "--data", "more.csv", "large.trcmodel"});
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    ASSERT_GT(Read("large.trcmodel").size(), std::size_t{5} << 20)
        << "the large model is not large";
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static ChildOutcome Run(const std::string& program, std::vector<std::string> args,
                          std::function<bool()> prepare = {}) {
    trc_testing::ChildSetup setup;
    setup.program = program;
    setup.args = std::move(args);
    setup.cwd = dir_->path();
    setup.prepare = [prepare = std::move(prepare)] {
      alarm(kRunSeconds);
      return !prepare || prepare();
    };
    auto outcome = trc_testing::RunChild(setup);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : ChildOutcome{};
  }

  // The companion with its address space limited to `mb` MB (none for 0).
  static ChildOutcome Companion(std::vector<std::string> args, long mb = 0) {
    if (mb == 0) return Run(TRC_COMPANION, std::move(args));
    return Run(TRC_COMPANION, std::move(args), [mb] {
      const rlimit limit{static_cast<rlim_t>(mb) << 20, static_cast<rlim_t>(mb) << 20};
      return setrlimit(RLIMIT_AS, &limit) == 0;
    });
  }

  static std::string Read(const std::string& name) {
    return dir_->Read(name).value_or("<missing " + name + ">");
  }

  // Standard output without train's "seconds" line, the one that differs from
  // run to run.
  static std::string Untimed(const std::string& out) {
    const std::size_t at = out.find("\nseconds\t");
    if (at == std::string::npos) return out;
    return out.substr(0, at + 1) + out.substr(out.find('\n', at + 1) + 1);
  }

  static std::string Ending(const ChildOutcome& o) {
    if (o.status == kHungStatus) return "still running after " + std::to_string(kRunSeconds) + " s";
    return "exit status " + std::to_string(o.status) + ", standard error: " + o.err;
  }

  // train's refusal of a fit that would not find its memory: one line, what
  // needs how much and where to go instead.
  static bool IsRefusal(const std::string& err) {
    static constexpr std::string_view kEnd =
        "): fit it on a Dask cluster (python3 -m result_classifier.dask, docs/cluster.md) or on "
        "fewer documents\n";
    return err.starts_with("result_classifier: ") && err.ends_with(kEnd) &&
           err.find('\n') == err.size() - 1 && err.find(" of memory, and ") != std::string::npos;
  }

  static inline std::optional<trc_testing::ScratchDir> dir_;
};

// What each subcommand that never factorises needs, with room to spare: far
// less than OpenBLAS's work buffer alone. (Before the buffer was taken only
// where a factorisation runs, every call needed about 195 MB; before OpenBLAS
// was loaded only there, scoring with the large model needed about 130 MB.)
TEST_F(CompanionLimitsTest, SubcommandsThatNeverFactoriseRunUnderSmallLimits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
#endif
  const struct {
    std::vector<std::string> args;
    long mb;
  } cases[] = {
      {{"--version"}, 100},
      {{"check", "texts.csv"}, 100},
      {{"score", "--model", "m.trcmodel", "texts.csv"}, 100},
      {{"evaluate", "--model", "m.trcmodel", "texts.csv"}, 100},
      {{"score", "--model", "large.trcmodel", "texts.csv"}, 100},
      {{"evaluate", "--model", "large.trcmodel", "more.csv"}, 100},
      {{"train", "--data", "texts.csv", "limited.trcmodel"}, 100},
      {{"train", "--data", "more.csv", "limited.trcmodel"}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " under " + std::to_string(c.mb) + " MB");
    ChildOutcome unlimited = Companion(c.args);
    ASSERT_EQ(unlimited.status, c.args[0] == "check" ? unlimited.status : 0) << unlimited.err;
    const std::string model = c.args[0] == "train" ? Read("limited.trcmodel") : "";
    ChildOutcome limited = Companion(c.args, c.mb);
    EXPECT_EQ(limited.status, unlimited.status) << Ending(limited);
    EXPECT_EQ(Untimed(limited.out), Untimed(unlimited.out));
    EXPECT_EQ(limited.err, unlimited.err);
    if (c.args[0] == "train") {
      EXPECT_EQ(Read("limited.trcmodel"), model);
    }
  }
}

// From below what the libraries need to far more than a run needs, through the
// band where everything but OpenBLAS and its work buffer fits: the
// subcommands that factorise (rebuilding the trainer's model from its weight
// files, evaluating the trainer's method), train and scoring with the large
// model end in the command's own endings, and OpenBLAS or its buffer that
// cannot be had is reported as any other shortage of memory (a library
// loaded into too little room could crash in its initialiser instead).
TEST_F(CompanionLimitsTest, EveryLimitEndsInTheCommandsOwnEndings) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
#endif
  const std::vector<std::vector<std::string>> commands = {
      {"score", "data/pair_output_1.csv"},
      {"evaluate", "--method", "trainer", "--folds", "2"},
      {"train", "--data", "texts.csv", "limited.trcmodel"},
      {"score", "--model", "large.trcmodel", "texts.csv"},
  };
  for (const auto& args : commands) {
    ChildOutcome unlimited = Companion(args);
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    bool shortageReported = false;
    for (const long mb : {12L, 24L, 32L, 48L, 64L, 100L, 130L, 160L, 200L, 400L}) {
      SCOPED_TRACE(args[0] + " " + args[1] + " under " + std::to_string(mb) + " MB");
      ChildOutcome o = Companion(args, mb);
      switch (o.status) {
        case 0:
          EXPECT_EQ(Untimed(o.out), Untimed(unlimited.out));
          EXPECT_EQ(o.err, unlimited.err);
          break;
        case 2:
          if (args[0] != "train" || !IsRefusal(o.err)) {
            EXPECT_EQ(o.err, kOutOfMemory);
          }
          shortageReported = shortageReported || mb > kLoaderMb;
          break;
        case 127:
          EXPECT_LE(mb, kLoaderMb) << "the dynamic loader failed under a limit that leaves room";
          break;
        default:
          ADD_FAILURE() << Ending(o);
      }
    }
    EXPECT_TRUE(shortageReported) << args[0] << ": no limit tried ends in a shortage";
  }
}

// Where OpenBLAS cannot be loaded (here a file of its name that is no
// library comes first on the library path), the subcommands that never
// factorise run as ever, and one that factorises ends with a message naming
// the library: the command does not need OpenBLAS to start.
TEST_F(CompanionLimitsTest, OnlyTheFactorisingSubcommandsLoadOpenBlas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's runtime must come first among the libraries";
#endif
  ASSERT_TRUE(dir_->Write("nolib/" TRC_OPENBLAS_SONAME, ""));
  const std::string path = "LD_LIBRARY_PATH=" + dir_->path() + "/nolib";
  const std::vector<std::vector<std::string>> neverFactorise = {
      {"--version"},
      {"check", "texts.csv"},
      {"score", "--model", "m.trcmodel", "texts.csv"},
      {"evaluate", "--model", "m.trcmodel", "texts.csv"},
      {"train", "--data", "texts.csv", "limited.trcmodel"},
  };
  auto withoutOpenBlas = [&](const std::vector<std::string>& args) {
    trc_testing::ChildSetup setup;
    setup.program = TRC_COMPANION;
    setup.args = args;
    setup.cwd = dir_->path();
    setup.env = {path};
    auto outcome = trc_testing::RunChild(setup);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : ChildOutcome{};
  };
  for (const auto& args : neverFactorise) {
    SCOPED_TRACE(args[0]);
    ChildOutcome unlimited = Companion(args);
    ChildOutcome o = withoutOpenBlas(args);
    EXPECT_EQ(o.status, unlimited.status) << Ending(o);
    EXPECT_EQ(Untimed(o.out), Untimed(unlimited.out));
    EXPECT_EQ(o.err, unlimited.err);
  }
  ChildOutcome o = withoutOpenBlas({"score", "data/pair_output_1.csv"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("result_classifier: cannot load " TRC_OPENBLAS_SONAME ": ", 0), 0u)
      << o.err;
}

// A fit that would need more memory than the limit leaves is refused with
// how much it needs and how much there is, before the large allocations:
// by the file's size before it is read (a file of 2 GB, sparse, whose bytes
// are never read), and by the stored entries of a sample of the texts once
// they are read. No limit ends otherwise than in the command's own endings,
// and a refusal writes nothing.
TEST_F(CompanionLimitsTest, TrainRefusesAFitThatWouldNotFitTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
#endif
  ASSERT_TRUE(dir_->Write("big.csv", "id,source,length,text,label\n"));
  ASSERT_EQ(::truncate((dir_->path() + "/big.csv").c_str(), off_t{2} << 30), 0);
  ChildOutcome big = Companion({"train", "--data", "big.csv", "big.trcmodel"}, 400);
  EXPECT_EQ(big.status, 2) << Ending(big);
  EXPECT_TRUE(IsRefusal(big.err)) << big.err;
  EXPECT_TRUE(
      big.err.starts_with("result_classifier: reading big.csv (2.1 GB) and making its "
                          "features needs at least "))
      << big.err;
  EXPECT_NE(big.err.find("is available (the address-space limit, ulimit -v)"), std::string::npos)
      << big.err;
  EXPECT_EQ(big.out, "");
  EXPECT_FALSE(dir_->Read("big.trcmodel"));

  ASSERT_TRUE(dir_->Write("many.csv", MadeUpCorpus(20000)));
  const std::vector<std::string> args = {"train", "--data", "many.csv", "many.trcmodel"};
  bool featuresRefused = false;
  for (long mb = 100; mb <= 300; mb += 25) {
    SCOPED_TRACE("under " + std::to_string(mb) + " MB");
    ChildOutcome o = Companion(args, mb);
    if (o.status == 0) continue;
    ASSERT_EQ(o.status, 2) << Ending(o);
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(dir_->Read("many.trcmodel"));
    if (o.err == kOutOfMemory) continue;
    EXPECT_TRUE(IsRefusal(o.err)) << o.err;
    featuresRefused =
        featuresRefused ||
        o.err.starts_with("result_classifier: the features of 20000 documents (about ");
  }
  EXPECT_TRUE(featuresRefused) << "no limit tried refuses the features";
}

// With no thread to be had, the work the subcommands split over threads (the
// term features' two halves, the ridge products, the factorisation's
// products) runs on the calling thread, to the same bytes.
TEST_F(CompanionLimitsTest, NoThreadCanBeStarted) {
  const std::vector<std::vector<std::string>> commands = {
      {"train", "--data", "texts.csv", "limited.trcmodel"},
      {"evaluate", "--method", "both", "--folds", "2"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ChildOutcome unlimited = Companion(args);
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    const std::string model = args[0] == "train" ? Read("limited.trcmodel") : "";
    ChildOutcome o = Run(TRC_COMPANION, args, trc_testing::RefuseThreads);
    if (o.status == 125) GTEST_SKIP() << "cannot refuse threads here (no seccomp filter)";
    EXPECT_EQ(o.status, 0) << Ending(o);
    EXPECT_EQ(Untimed(o.out), Untimed(unlimited.out));
    EXPECT_EQ(o.err, unlimited.err);
    if (args[0] == "train") {
      EXPECT_EQ(Read("limited.trcmodel"), model);
    }
  }
}

}  // namespace

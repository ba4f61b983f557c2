// Fault and bad-input tests of the built command: output files that cannot be
// created or written, and training files that are missing, malformed, huge or
// numerically hostile. Every run must end in one of the three endings: exit 0
// with "Model saved." and both files, exit 0 after a failed factorisation with
// no file, or exit 2 with "panic: " first on standard error and only the files
// written before the failing step. Faults that cannot be set up from outside
// (a failing close, a factorisation that does not converge) come from
// fault_shim.c, preloaded into the command.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileio/fileio.h"
#include "train_result_classifiers/command_runner.h"

namespace {

namespace fs = std::filesystem;

using trc_test::Outcome;
using namespace std::string_literals;

const std::vector<std::string> kOnlyInput = {"pair_output_1.csv"};
const std::vector<std::string> kAllFiles = {"clf.weights", "pair_output_1.csv", "tfidf.weights"};
const std::vector<std::string> kClassifierOnly = {"clf.weights", "pair_output_1.csv"};

constexpr const char* kGoodTraining =
    "id,a,b,text,label\n"
    "1,x,y,cats chase mice in the garden,1\n"
    "2,x,y,dogs chase cats around the garden,0\n"
    "3,x,y,mice eat cheese,1\n"
    "4,x,y,dogs bark at night,0\n"
    "5,x,y,cheese and bread for breakfast,1\n";

constexpr const char* kDiverged =
    "Sorry! Learning diverged. Some value of the parameter vector theta is ±Inf or NaN";

class FaultsTest : public trc_test::CommandFixture {
 protected:
  std::string Data(const std::string& name) const { return work_ + "/data/" + name; }
};

// The LD_PRELOAD value that loads the fault shim into the command.
std::string PreloadFaultShim() { return trc_testing::PreloadEntry(TRC_FAULT_SHIM); }

// A training file of `size` bytes made of `unit` repeated (cut at the end).
std::string Repeat(const std::string& unit, std::size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

// The weight files cannot be created or written: the run stops at that file
// with the file-operation text, after the training report, and leaves only
// what was written before.
TEST_F(FaultsTest, OutputFileFaultsAreFatalAtTheFailingFile) {
  const struct {
    const char* name;
    const char* blocked;  // the weight file replaced by a directory or a symlink
    bool asDirectory;     // else a symlink to /dev/full
    const char* err;
    std::vector<std::string> files;
  } cases[] = {
      {"clf.weights is a directory", "clf.weights", true,
       "panic: open data/clf.weights: is a directory", kClassifierOnly},
      {"tfidf.weights is a directory", "tfidf.weights", true,
       "panic: open data/tfidf.weights: is a directory", kAllFiles},
      {"clf.weights on a full disk", "clf.weights", false,
       "panic: write data/clf.weights: no space left on device", kClassifierOnly},
      {"tfidf.weights on a full disk", "tfidf.weights", false,
       "panic: write data/tfidf.weights: no space left on device", kAllFiles},
  };
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_ + "/data");
    fs::create_directories(work_ + "/data");
    WriteTraining(kGoodTraining);
    if (c.asDirectory) {
      fs::create_directory(Data(c.blocked));
    } else {
      fs::create_symlink("/dev/full", Data(c.blocked));
    }
    Outcome o = Run();
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, std::string(c.err) + "\n");
    EXPECT_NE(o.out.find("Training Completed.\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Model saved."), std::string::npos) << o.out;
    EXPECT_EQ(DataFiles(), c.files);
    // The file before the blocked one is complete; the blocked one is not a
    // regular file that could be taken for a result.
    if (std::string(c.blocked) == "tfidf.weights") {
      auto clf = fileio::ReadWholeFile(Data("clf.weights"));
      ASSERT_TRUE(clf);
      EXPECT_TRUE(clf->starts_with("[") && clf->ends_with("]")) << *clf;
    }
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(Data(c.blocked))));
  }
}

// A weight file whose close fails (as on a network file system that reports a
// lost write only then): the run stops at that file with the close error and
// never claims the model saved.
TEST_F(FaultsTest, FailedCloseOfAWeightFileIsFatal) {
  const struct {
    const char* file;
    std::vector<std::string> files;
  } cases[] = {
      {"clf.weights", kClassifierOnly},
      {"tfidf.weights", kAllFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(work_ + "/data");
    fs::create_directories(work_ + "/data");
    WriteTraining(kGoodTraining);
    Outcome o = Run({}, "", {PreloadFaultShim(), "TRC_FAULT_CLOSE=data/"s + c.file});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "panic: close data/"s + c.file + ": input/output error\n");
    EXPECT_NE(o.out.find("Training Completed.\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Model saved."), std::string::npos) << o.out;
    EXPECT_EQ(DataFiles(), c.files);
  }
}

// dgesvd reports no convergence: the run ends with the factorisation message
// alone (no line break) on standard output, exit status 0, and writes nothing.
TEST_F(FaultsTest, FailedFactorisationIsReportedOnStandardOutput) {
  WriteTraining(kGoodTraining);
  Outcome o = Run({}, "", {PreloadFaultShim(), "TRC_FAULT_DGESVD=1"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "Failed to process documents because Failed SVD Factorisation of working matrix");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(DataFiles(), kOnlyInput);
}

// data/ is read-only for the run (a read-only bind mount in a private mount
// namespace of the child, so nothing changes for the rest of the machine):
// the training file reads, the first weight file cannot be created.
TEST_F(FaultsTest, ReadOnlyDataDirectoryWritesNothing) {
  WriteTraining(kGoodTraining);
  const std::string data = work_ + "/data";
  auto makeReadOnly = [data] {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  };
  Outcome o = Run({}, "", {}, 022, makeReadOnly);
  if (o.status == 125) {
    GTEST_SKIP() << "cannot make data/ read-only here: a private mount namespace "
                    "(unshare CLONE_NEWNS, needs CAP_SYS_ADMIN) is not available";
  }
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "panic: open data/clf.weights: read-only file system\n");
  EXPECT_NE(o.out.find("Training Completed.\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Model saved."), std::string::npos);
  EXPECT_EQ(DataFiles(), kOnlyInput);
}

TEST_F(FaultsTest, MissingTrainingFileIsFatal) {
  Outcome o = Run();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "panic: open data/pair_output_1.csv: no such file or directory\n");
  EXPECT_TRUE(DataFiles().empty());
}

// Training files that stop the run before anything is trained or written.
TEST_F(FaultsTest, BadTrainingFilesStopBeforeTraining) {
  const std::string noRecord =
      "panic: data/pair_output_1.csv holds no record: there is no text to learn from";
  const std::string noWord =
      "panic: no text in data/pair_output_1.csv has a word to count (a run of letters that is "
      "not a stop word): there are no features to learn from";
  const struct {
    const char* name;
    std::string content;
    std::string errLine;
  } cases[] = {
      {"empty", "", noRecord},
      {"only blank lines", "\n\n\r\n\n", noRecord},
      {"header only: read as a data record", "id,a,b,text,label\n",
       "panic: data/pair_output_1.csv: record on line 1: parsing label \"label\": invalid syntax"},
      {"CR-only line ends: one long record", "a,b,c,d,e\r1,2,3,text,5\r",
       "panic: data/pair_output_1.csv: record on line 1: parsing label \"e\\r1\": invalid syntax"},
      {"invalid UTF-8 in a label", "a,b,c,d,e\n1,2,3,word,\xff\xfe\n",
       "panic: data/pair_output_1.csv: record on line 2: parsing label \"\\xff\\xfe\": invalid "
       "syntax"},
      {"NUL in a label", "a,b,c,d,e\n1,2,3,word,1\0\n"s,
       "panic: data/pair_output_1.csv: record on line 2: parsing label \"1\\x00\": invalid syntax"},
      {"texts of stop words, digits and broken bytes",
       "a,b,c,d,e\n1,2,3,The and of 123,1\n1,2,3,,0\n1,2,3,\xff\xc3\x28 42,1\n", noWord},
      {"a single field of 100 MB", Repeat("x", 100 << 20),
       "panic: data/pair_output_1.csv: its records have 1 field, but at least 5 are needed: the "
       "text is field 3 and the label field 4, counting from 0"},
      {"a record of 10,001 fields under a header of 5", "a,b,c,d,e\n" + Repeat("1,", 10000) + "1\n",
       "panic: record on line 2: wrong number of fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTraining(c.content);
    Outcome o = Run();
    ExpectFatalStop(o, c.errLine + "\n");
    EXPECT_EQ(o.FirstErrLine(), c.errLine);
    EXPECT_EQ(o.out, "");
  }
}

// Odd but readable inputs train normally.
TEST_F(FaultsTest, OddButValidTrainingFilesTrain) {
  std::string header;
  std::string row1;
  std::string row2;
  for (int i = 0; i < 10000; ++i) {
    header += (i ? ",h" : "h") + std::to_string(i);
    row1 += i == 0 ? "" : ",";
    row2 += i == 0 ? "" : ",";
    row1 += i == 3 ? "apples and pears" : i == 4 ? "1" : "\"q,\"\"\"";
    row2 += i == 3 ? "pears and plums" : i == 4 ? "0" : "\"q,\"\"\"";
  }
  const struct {
    const char* name;
    std::string content;
    int words;  // the vocabulary size, so the size of data/tfidf.weights
  } cases[] = {
      {"header only, with a numeric label", "id,a,b,lone document here,1\n", 2},
      {"records of 10,000 fields", header + "\n" + row1 + "\n" + row2 + "\n", 3},
      {"invalid UTF-8 and NUL bytes separate words",
       "a,b,c,d,e\n1,2,3,caf\xff"
       "e s\0x,1\r\n1,2,3,\xe0\x80z \xc3\xa9t\xc3\xa9,0\r\n"s,
       6},
      {"a byte-order mark and spaces around fields",
       "\xef\xbb\xbf"
       "a,b,c,d,e\n 1 , 2 , 3 , red green ,1\n 1 , 2 , 3 , green blue ,0\n",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Data("clf.weights"));
    fs::remove(Data("tfidf.weights"));
    WriteTraining(c.content);
    Outcome o = Run();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out.ends_with("\nModel saved.\n")) << o.out;
    EXPECT_EQ(DataFiles(), kAllFiles);
    EXPECT_EQ(fs::file_size(Data("tfidf.weights")), 24u + 8u * static_cast<unsigned>(c.words));
  }
}

// Labels that make the gradient steps overflow, and a text so long that its
// counts do: training reports the divergence on standard output, then stops
// fatally; nothing is written.
TEST_F(FaultsTest, DivergenceIsReportedAndFatal) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"NaN label", "a,b,c,d,e\n1,2,3,red apple,NaN\n1,2,3,green pear,1\n"},
      {"+Inf label", "a,b,c,d,e\n1,2,3,red apple,+Inf\n1,2,3,green pear,1\n"},
      {"-Inf label", "a,b,c,d,e\n1,2,3,red apple,-infinity\n1,2,3,green pear,1\n"},
      {"labels whose sum overflows",
       "a,b,c,d,e\n1,2,3,red apple,1.7e308\n1,2,3,green pear,1.7e308\n"},
      {"a text field of 100 MB", "a,b,c,d,e\n1,2,3,\"" +
                                     Repeat("lorem ipsum dolor sit amet\n", 100 << 20) +
                                     "\",1\n1,2,3,other words,0\n1,2,3,dolor again,1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTraining(c.content);
    Outcome o = Run();
    ExpectFatalStop(o, std::string("panic: ") + kDiverged + "\n");
    EXPECT_TRUE(o.out.starts_with("Training:\n")) << o.out;
    EXPECT_TRUE(
        o.out.ends_with(std::string("\nERROR: Error while learning –\n\t") + kDiverged + "\n\n"))
        << o.out;
  }
}

// More memory than the process may have: with its address space held to
// 4 GiB, 30,000 texts of one distinct word each need a dense 30,000 x 30,000
// copy (7.2 GB) for the factorisation. The run stops fatally instead of dying
// of an uncaught std::bad_alloc.
TEST_F(FaultsTest, OutOfMemoryIsFatal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  std::string csv = "id,a,b,text,label\n";
  for (int d = 0; d < 30000; ++d) {
    std::string word = "w";
    for (int v = d; v > 0; v /= 26) word += static_cast<char>('a' + v % 26);
    csv += "1,x,y," + word + "," + std::to_string(d % 2) + "\n";
  }
  WriteTraining(csv);
  auto limitAddressSpace = [] {
    const rlimit limit{4ull << 30, 4ull << 30};
    return setrlimit(RLIMIT_AS, &limit) == 0;
  };
  Outcome o = Run({}, "", {}, 022, limitAddressSpace);
  ExpectFatalStop(o, "panic: out of memory\n");
  EXPECT_EQ(o.out, "");
}

}  // namespace

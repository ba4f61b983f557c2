// training_run_fuzz: the whole training run with arbitrary bytes as
// data/pair_output_1.csv. Each input runs TrainResultClassifiersGo in a
// forked child whose working directory is a scratch directory, with standard
// output and standard error going to files. The run must end in one of its
// three endings:
//  - exit 0, empty standard error, and either standard output ending in
//    "Model saved.\n" with both weight files complete (a JSON array of k + 1
//    numbers; 24 + 8m bytes headed by m three times), or exactly the
//    factorisation message on standard output and no weight file;
//  - exit 2 with "panic: " first on standard error and no weight file (the
//    scratch directory always takes the files, so an exit 2 can only come
//    from a stage before the saving one).
// A signal (a crash, a sanitizer report, the 60 s alarm of a hang) or another
// status is a fault.
//
// An input that starts with a NUL byte is not used as it is: each of its
// further lines becomes a well-formed record whose text is the line (up to its
// last tab) and whose label is what follows that tab (or 1 and 0 in turn), so
// that arbitrary texts and labels reach the later stages instead of stopping
// at the CSV reader. The child's coverage is lost to libFuzzer, so the input is
// also parsed in this process (CSV records, labels), which steers the fuzzer
// towards well-formed training files.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "numtext/parse_float.h"
#include "pdfcmp/learn.h"
#include "train_result_classifiers/run.h"

namespace {

namespace fs = std::filesystem;

const std::string kPipelineError =
    "Failed to process documents because Failed SVD Factorisation of working matrix";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A scratch working directory with an empty data/ folder, removed with its
// content when it goes out of scope (libFuzzer may end the process without
// running exit handlers, so nothing is left for the end).
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/training_run_fuzz.XXXXXX";
    FUZZ_CHECK(mkdtemp(tmpl) != nullptr, "mkdtemp: %s", std::strerror(errno));
    dir_ = tmpl;
    fs::create_directories(dir_ / "data");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// The well-formed training file made from the lines of `lines`.
std::string RecordsFromLines(std::string_view lines) {
  std::string csv = "id,source,kind,text,label\n";
  std::size_t index = 0;
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    std::string_view label = index % 2 == 0 ? "1" : "0";
    if (const std::size_t tab = line.rfind('\t'); tab != std::string_view::npos) {
      label = line.substr(tab + 1);
      line = line.substr(0, tab);
    }
    csv += std::to_string(index++) + ",fuzz,doc,\"";
    for (char c : line) {
      if (c == '"') csv += '"';
      csv += c;
    }
    csv += "\",\"";
    for (char c : label) {
      if (c == '"') csv += '"';
      csv += c;
    }
    csv += "\"\n";
  }
  return csv;
}

// Guides the fuzzer: the parts of the run that return instead of exiting.
void ParseInProcess(const std::string& input) {
  auto records = csv::Parse(input);
  if (!records) return;
  for (const auto& record : *records) {
    if (record.size() > pdfcmp::kLabelField) (void)numtext::ParseFloat(record[pdfcmp::kLabelField]);
  }
}

void CheckWeightFiles(const fs::path& data) {
  const std::string clf = Slurp(data / "clf.weights");
  FUZZ_CHECK(clf.size() >= 3 && clf.front() == '[' && clf.back() == ']', "clf.weights: %s",
             clf.c_str());
  const std::string tfidf = Slurp(data / "tfidf.weights");
  FUZZ_CHECK(tfidf.size() >= 24 && tfidf.size() % 8 == 0, "tfidf.weights has %zu bytes",
             tfidf.size());
  std::int64_t header[3];
  std::memcpy(header, tfidf.data(), sizeof header);
  const auto m = static_cast<std::int64_t>((tfidf.size() - 24) / 8);
  FUZZ_CHECK(header[0] == m && header[1] == m && header[2] == m, "tfidf.weights header");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string input =
      !bytes.empty() && bytes[0] == '\0' ? RecordsFromLines(bytes.substr(1)) : std::string(bytes);
  ParseInProcess(input);

  const Scratch scratch;
  const fs::path& dir = scratch.dir();
  const fs::path dataDir = dir / "data";
  {
    std::ofstream out(dataDir / "pair_output_1.csv", std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
    FUZZ_CHECK(out.good(), "cannot write the training file");
  }
  const fs::path outPath = dir / "stdout", errPath = dir / "stderr";

  const pid_t pid = fork();
  FUZZ_CHECK(pid >= 0, "fork: %s", std::strerror(errno));
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    alarm(60);
    TrainResultClassifiersGo();
    _exit(0);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  const std::string out = Slurp(outPath), err = Slurp(errPath);
  FUZZ_CHECK(WIFEXITED(wstatus), "the run ended by signal %d; its standard error:\n%s",
             WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : -1, err.c_str());
  const int status = WEXITSTATUS(wstatus);
  const bool clf = fs::exists(dataDir / "clf.weights");
  const bool tfidf = fs::exists(dataDir / "tfidf.weights");
  if (status == 0) {
    FUZZ_CHECK(err.empty(), "exit 0 with standard error:\n%s", err.c_str());
    if (out == kPipelineError) {
      FUZZ_CHECK(!clf && !tfidf, "a weight file after the factorisation failed");
    } else {
      FUZZ_CHECK(out.ends_with("\nModel saved.\n"), "exit 0, standard output:\n%s", out.c_str());
      FUZZ_CHECK(clf && tfidf, "Model saved without both files");
      CheckWeightFiles(dataDir);
    }
  } else {
    FUZZ_CHECK(status == 2, "exit status %d; standard error:\n%s", status, err.c_str());
    FUZZ_CHECK(err.starts_with("panic: "), "exit 2, standard error:\n%s", err.c_str());
    FUZZ_CHECK(!clf && !tfidf, "exit 2 (%s) left a weight file", err.c_str());
    FUZZ_CHECK(out.find("Model saved.") == std::string::npos, "Model saved, then exit 2");
  }
  return 0;
}

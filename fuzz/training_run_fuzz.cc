// training_run_fuzz: the whole training run with arbitrary bytes as
// data/pair_output_1.csv. Each input runs TrainResultClassifiersGo in a
// forked child (testing/child_process) whose working directory is a scratch
// directory. The run must end in one of its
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
// A saved model then goes down `result_classifier score`'s path in this
// process: the model rebuilt from the three files must be had (the trainer
// and the rebuild agree to the bit on files the trainer just wrote), and
// either it settled, and every training text and every line of the input
// scores a finite number, the same to the bit through an exported model file
// read back, or it did not, and both the settled check and the model file
// reader refuse it, saying that training diverged.
//
// An input that starts with a NUL byte is not used as it is: each of its
// further lines becomes a well-formed record whose text is the line (up to its
// last tab) and whose label is what follows that tab (or 1 and 0 in turn), so
// that arbitrary texts and labels reach the later stages instead of stopping
// at the CSV reader. The child's coverage is lost to libFuzzer, so the input is
// also parsed in this process (CSV records, labels), which steers the fuzzer
// towards well-formed training files.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/numtext/parse_float.h"
#include "both/models/model.h"
#include "fuzz_check.h"
#include "testing/child_process.h"
#include "testing/scratch_dir.h"
#include "train_result_classifiers/run.h"
#include "trainer/pdfcmp/learn.h"
#include "trainer/scoring/model_file.h"
#include "trainer/scoring/rebuild.h"
#include "trainer/scoring/settled.h"
#include "training_records.h"

namespace {

const std::string kPipelineError =
    "Failed to process documents because Failed SVD Factorisation of working matrix";

// Guides the fuzzer: the parts of the run that return instead of exiting.
void ParseInProcess(const std::string& input) {
  auto records = csv::Parse(input);
  if (!records) return;
  for (const auto& record : *records) {
    if (record.size() > trainingfile::kLabelField)
      (void)numtext::ParseFloat(record[trainingfile::kLabelField]);
  }
}

void CheckWeightFiles(const trc_testing::ScratchDir& dir) {
  const std::string clf = dir.Read("data/clf.weights").value_or("");
  FUZZ_CHECK(clf.size() >= 3 && clf.front() == '[' && clf.back() == ']', "clf.weights: %s",
             clf.c_str());
  const std::string tfidf = dir.Read("data/tfidf.weights").value_or("");
  FUZZ_CHECK(tfidf.size() >= 24 && tfidf.size() % 8 == 0, "tfidf.weights has %zu bytes",
             tfidf.size());
  std::int64_t header[3];
  std::memcpy(header, tfidf.data(), sizeof header);
  const auto m = static_cast<std::int64_t>((tfidf.size() - 24) / 8);
  FUZZ_CHECK(header[0] == m && header[1] == m && header[2] == m, "tfidf.weights header");
}

// Score's path on the model the trainer saved in `dir`, for the documents of
// `input` and its lines.
void ScoreWithSavedModel(const trc_testing::ScratchDir& dir, std::string_view input) {
  training::Settings settings;
  settings.trainingFile = dir.Path("data/pair_output_1.csv");
  settings.weightFiles.classifier = dir.Path("data/clf.weights");
  settings.weightFiles.tfidf = dir.Path("data/tfidf.weights");
  auto inputs = scoring::ReadModelInputs(settings.trainingFile, settings.weightFiles);
  FUZZ_CHECK(inputs.has_value(), "%s", inputs.error().c_str());
  auto records = pdfcmp::ParseTextTrainingData(inputs->training);
  FUZZ_CHECK(records.has_value(), "the trainer read what Parse cannot: %s",
             records.error().c_str());
  auto rebuilt = scoring::RebuildModel(settings, std::move(*inputs));
  FUZZ_CHECK(rebuilt.has_value(), "the saved model does not rebuild: %s", rebuilt.error().c_str());

  const scoring::Provenance provenance{rebuilt->documents, rebuilt->labels, "pair_output_1.csv",
                                       std::string(64, '0')};
  const std::string file = scoring::EncodeLsiModelFile(rebuilt->model, provenance);
  auto loaded = models::LoadModelFile(file, "model");
  const auto settled =
      scoring::CheckSettled(rebuilt->model.parameters(), rebuilt->labels, "the model");
  if (!settled) {
    FUZZ_CHECK(settled.error().find("diverged") != std::string::npos, "%s",
               settled.error().c_str());
    FUZZ_CHECK(!loaded.has_value(), "a model file of a diverged model loads");
    FUZZ_CHECK(loaded.error().message.find("diverged") != std::string::npos, "%s",
               loaded.error().message.c_str());
    return;
  }
  FUZZ_CHECK(loaded.has_value(), "the exported model does not load: %s",
             loaded.error().message.c_str());

  std::vector<std::string> texts;
  for (const auto& record : *records) texts.push_back(record[trainingfile::kTextField]);
  for (std::string_view rest = input; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    texts.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  for (const std::string& text : texts) {
    const double score = rebuilt->model.Score(rebuilt->model.Fold(text));
    FUZZ_CHECK(std::isfinite(score), "the score of \"%s\" is %g", text.c_str(), score);
    const double fromFile = loaded->get()->Score(text);
    FUZZ_CHECK(std::memcmp(&score, &fromFile, sizeof score) == 0,
               "\"%s\" scores %.17g rebuilt, %.17g from the model file", text.c_str(), score,
               fromFile);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string input = !bytes.empty() && bytes[0] == '\0'
                                ? fuzz_input::RecordsFromLines(bytes.substr(1))
                                : std::string(bytes);
  ParseInProcess(input);

  // A fresh directory per input, removed as soon as the input is done
  // (libFuzzer may end the process without running exit handlers).
  auto scratch = trc_testing::ScratchDir::Create("training_run_fuzz");
  FUZZ_CHECK(scratch.has_value(), "%s", scratch.error().c_str());
  auto written = scratch->Write("data/pair_output_1.csv", input);
  FUZZ_CHECK(written.has_value(), "%s", written.error().c_str());

  trc_testing::ChildSetup child;
  child.cwd = scratch->path();
  child.body = [] {
    alarm(60);
    TrainResultClassifiersGo();
    return 0;
  };
  auto run = trc_testing::RunChild(child);
  FUZZ_CHECK(run.has_value(), "%s", run.error().c_str());
  const std::string& out = run->out;
  const std::string& err = run->err;
  FUZZ_CHECK(run->status < 128,
             "the run ended with status %d (128 + a signal); its standard "
             "error:\n%s",
             run->status, err.c_str());
  const int status = run->status;
  const std::vector<std::string> files = scratch->List("data");
  const bool clf = std::ranges::find(files, "clf.weights") != files.end();
  const bool tfidf = std::ranges::find(files, "tfidf.weights") != files.end();
  if (status == 0) {
    FUZZ_CHECK(err.empty(), "exit 0 with standard error:\n%s", err.c_str());
    if (out == kPipelineError) {
      FUZZ_CHECK(!clf && !tfidf, "a weight file after the factorisation failed");
    } else {
      FUZZ_CHECK(out.ends_with("\nModel saved.\n"), "exit 0, standard output:\n%s", out.c_str());
      FUZZ_CHECK(clf && tfidf, "Model saved without both files");
      CheckWeightFiles(*scratch);
      ScoreWithSavedModel(*scratch, input);
    }
  } else {
    FUZZ_CHECK(status == 2, "exit status %d; standard error:\n%s", status, err.c_str());
    FUZZ_CHECK(err.starts_with("panic: "), "exit 2, standard error:\n%s", err.c_str());
    FUZZ_CHECK(!clf && !tfidf, "exit 2 (%s) left a weight file", err.c_str());
    FUZZ_CHECK(out.find("Model saved.") == std::string::npos, "Model saved, then exit 2");
  }
  return 0;
}

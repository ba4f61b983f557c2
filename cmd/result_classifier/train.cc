#include "result_classifier/train.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fatal/fatal.h"
#include "base/fileio/fileio.h"
#include "base/numtext/format_float.h"
#include "base/sysmemory/available_memory.h"
#include "base/trainingfile/labelled_texts.h"
#include "result_classifier/fit_flags.h"
#include "result_classifier/output.h"
#include "termmodel/model/class_fit.h"
#include "termmodel/model/class_model_file.h"
#include "termmodel/model/explain.h"
#include "termmodel/model/fit_memory.h"
#include "termmodel/model/fit_weights.h"
#include "termmodel/model/model_file.h"
#include "termmodel/model/term_model.h"
#include "trainer/scoring/model_file.h"
#include "trainer/training/settings.h"

namespace result_classifier {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A progress line on standard error, for a terminal: once a step has run for
// a second it shows "result_classifier train: <step>, N s", rewritten in place
// (a carriage return) as the seconds pass and the steps change, and ended with
// a line feed by Stop. Steps are announced by the fitting thread; a thread of
// its own writes the line, so the fit never waits for the terminal.
class ProgressLine {
 public:
  // Where no thread can be started, no line is shown: the fit runs the same.
  explicit ProgressLine(bool enabled) {
    if (!enabled) return;
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
    }
  }
  ~ProgressLine() { Stop(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Step(const std::string& name) {
    const std::lock_guard lock(mutex_);
    step_ = name;
    since_ = Clock::now();
  }

  // Ends the line (when one was shown); nothing is written after.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (shown_ > 0) fatal::WriteError("\n");
  }

 private:
  static constexpr auto kTick = std::chrono::milliseconds(250);
  static constexpr double kShowAfterSeconds = 1;

  void Loop() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kTick, [this] { return stop_; })) {
      const double seconds = SecondsSince(since_);
      if (step_.empty() || seconds < kShowAfterSeconds) continue;
      std::string line = "result_classifier train: " + step_ + ", " +
                         std::to_string(static_cast<int64_t>(seconds)) + " s";
      if (line == last_) continue;
      last_ = line;
      const std::size_t length = line.size();
      if (line.size() < shown_) line.append(shown_ - line.size(), ' ');
      fatal::WriteError("\r" + line);
      shown_ = length;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  std::string step_;
  Clock::time_point since_ = Clock::now();
  std::string last_;       // the line on screen
  std::size_t shown_ = 0;  // its length
  bool stop_ = false;
};

// Why `file` cannot be written, found before the fit rather than after it: a
// directory in its place, or a directory that is missing or closed to us.
std::expected<void, std::string> CanWrite(const std::string& file) {
  struct stat info;
  if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return std::unexpected(fileio::OpError("open", file, EISDIR));
  }
  if (::access(fileio::DirectoryOf(file).c_str(), W_OK | X_OK) != 0) {
    return std::unexpected(fileio::OpError("open", file, errno));
  }
  return {};
}

}  // namespace

int Train(const training::Settings& settings, const TrainOptions& options) {
  const Clock::time_point start = Clock::now();
  auto fitOptions = FitOptionsOf("train", options.fit);
  if (!fitOptions) {
    Complain(fitOptions.error());
    return kExitBadInput;
  }
  auto layout = LayoutOf("train", options.layout);
  if (!layout) {
    Complain(layout.error());
    return kExitBadInput;
  }
  if (auto writable = CanWrite(options.file); !writable) {
    Complain(writable.error());
    return kExitBadInput;
  }
  const std::string& path = options.data.empty() ? settings.trainingFile : options.data;
  // A fit that cannot find the memory it needs is refused before it starts,
  // by the file's size, and again once the features are made.
  if (struct stat file; ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
    if (auto fits = termmodel::CheckReadingMemory(path, static_cast<uint64_t>(file.st_size),
                                                  sysmemory::Measure());
        !fits) {
      Complain(fits.error().message);
      return kExitBadInput;
    }
  }
  // One read serves both the hash in the model's provenance and the parse.
  scoring::Sha256Stream hash;
  auto docs = trainingfile::ReadSniffedLabelledTexts(
      path, Complain, [&hash](std::string_view bytes) { hash.Add(bytes); }, *layout);
  if (!docs) {
    Complain(docs.error());
    return kExitBadInput;
  }
  fitOptions->weights = std::move(docs->weights);
  if (auto checked = termmodel::CheckFitOptions(*fitOptions, termmodel::kCommandLineNames);
      !checked) {
    Complain("train: " + checked.error());
    return kExitBadInput;
  }
  std::string sha256 = hash.Hex();
  const std::vector<double>& labels = docs->labels;
  if (auto checked =
          termmodel::CheckLossLabels(fitOptions->loss, labels, termmodel::kCommandLineNames);
      !checked) {
    Complain("train: " + checked.error());
    return kExitBadInput;
  }

  auto classes = termmodel::ChooseClasses(labels, *fitOptions);
  if (!classes) {
    Complain("train: " + classes.error());
    return kExitBadInput;
  }
  if (!*classes) {
    if (auto weights = termmodel::RowWeights(*fitOptions, labels, termmodel::kCommandLineNames);
        !weights) {
      Complain("train: " + weights.error());
      return kExitBadInput;
    }
  }

  ProgressLine progress(::isatty(STDERR_FILENO) == 1);
  fitOptions->progress = [&progress](const std::string& step) { progress.Step(step); };
  fitOptions->availableMemory = sysmemory::Measure;
  // One of the two fits: its file's bytes and its report.
  std::string bytes;
  std::string text;
  std::string strongest;  // the report's last lines
  termmodel::FitReport report;
  const scoring::Provenance provenance{static_cast<int64_t>(labels.size()),
                                       modelfile::SummariseLabels(labels), path, std::move(sha256)};
  if (*classes) {
    auto fitted = termmodel::FitClassModel(std::move(docs->texts), **classes, *fitOptions);
    progress.Stop();
    if (!fitted) {
      Complain(fitted.error().message);
      return kExitBadInput;
    }
    bytes = termmodel::EncodeClassModelFile(fitted->model, provenance);
    text = termmodel::FormatClassReport(fitted->report);
    report = std::move(fitted->report.common);
    // Each class's strongest terms, its value in the lines' names.
    const termmodel::ClassModel& model = fitted->model;
    const auto m = static_cast<std::size_t>(model.vocabulary().size());
    for (std::size_t c = 0; c < model.classes().size(); ++c) {
      const std::string value = numtext::FormatShortest(model.classes()[c]);
      std::string lines = termmodel::FormatStrongestTerms(
          model.vocabulary(), std::span(model.theta()).subspan(c * (m + 1) + 1, m));
      for (const char* name : {"strongest_up\t", "strongest_down\t"}) {
        const std::size_t at = lines.find(name);
        if (at != std::string::npos) lines.insert(at + std::strlen(name) - 1, "_" + value);
      }
      strongest += lines;
    }
  } else {
    auto fitted = termmodel::FitTermModel(std::move(docs->texts), labels, *fitOptions);
    progress.Stop();
    if (!fitted) {
      Complain(fitted.error().message);
      return kExitBadInput;
    }
    bytes = termmodel::EncodeTermsModelFile(fitted->model, provenance);
    text = termmodel::FormatReport(fitted->report);
    report = std::move(fitted->report);
    strongest =
        termmodel::FormatStrongestTerms(fitted->model.vocabulary(), fitted->model.termWeights());
  }
  for (const std::string& note : report.notes) Complain("note: " + note);

  if (auto written = fileio::WriteFileAtomically(options.file, bytes, 0666); !written) {
    Complain(written.error());
    return kExitBadInput;
  }
  Output out;
  out << text;
  out << "seconds\t" << numtext::FormatFixed(SecondsSince(start), 2) << " (features "
      << numtext::FormatFixed(report.featureSeconds, 2) << ", lambda "
      << numtext::FormatFixed(report.lambdaSeconds, 2) << ", final fit "
      << numtext::FormatFixed(report.fitSeconds, 2) << ")\n";
  out << "model\t" << options.file << "\n";
  out << strongest;
  return out.Finish(kExitOk);
}

Subcommand AddTrainCommand(CLI::App& app) {
  auto options = std::make_shared<TrainOptions>();
  CLI::App* train = app.add_subcommand(
      "train",
      "Fit the result classifier on term features (least squares on every document's TF-IDF "
      "vector, with word pairs, lambda by cross-validation; solved exactly, it cannot diverge) "
      "and write it to the model file FILE, which score --model and evaluate --model use. "
      "Prints the fit's report as tab-separated name/value lines.");
  train->add_option("FILE", options->file, "The model file to write")->required();
  options->data = training::Settings{}.trainingFile;
  train->add_option("--data", options->data, "The training file (default: " + options->data + ")")
      ->option_text("CSV");
  AddFitFlags(train, options->fit);
  AddLayoutFlags(train, options->layout, LayoutFields::kTextLabelAndWeight);
  return {train,
          [options](const training::Settings& settings) { return Train(settings, *options); }};
}

}  // namespace result_classifier

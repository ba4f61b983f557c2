/*
 * Loads, fits, saves and queries models through the Model interface, with wrapper classes that
 * hide the decoded types. LoadModelFile picks a decoder by the kind in the file's header and
 * checks the parameters before it hands the model out, while Fit lets the labels and options
 * decide between a model of classes and a model of one score. Save applies provenance changes to a
 * copy and asks the model for its bytes through FileBytes. The wrappers hold a mutex while they
 * score, because scoring reuses space inside the model, so concurrent calls on one model take
 * turns. Failures come back as errors::Expected, with a kind that tells file trouble from bad
 * data.
 */
#include "both/models/model.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/fileio/fileio.h"
#include "base/numtext/format_float.h"
#include "base/sysmemory/available_memory.h"
#include "base/words/stop_words.h"
#include "base/words/word_tokeniser.h"
#include "both/models/classes_model.h"
#include "modelfile/container.h"
#include "termmodel/model/class_model_file.h"
#include "termmodel/model/model_file.h"
#include "trainer/scoring/model_file.h"
#include "trainer/scoring/settled.h"

namespace models {
namespace {

// The LSI kind: the vocabulary, IDF weights, U_k and θ of a model file, and
// the file's bytes, which saving writes back as they were; or the same
// rebuilt from the weight files, encoded when saved.
class LsiModel final : public Model {
 public:
  LsiModel(scoring::FoldingModel model, modelfile::Provenance provenance,
           std::optional<std::string> bytes)
      : Model(std::move(provenance)), model_(std::move(model)), bytes_(std::move(bytes)) {}

  std::string_view kind() const override { return scoring::kModelKind; }
  int64_t vocabularySize() const override { return model_.vocabularySize(); }
  std::optional<int64_t> components() const override { return model_.components(); }
  std::optional<double> lambda() const override { return std::nullopt; }
  const std::vector<double>& parameters() const override { return model_.parameters(); }

  double Score(std::string_view text) override {
    const std::lock_guard lock(mutex_);
    return model_.Score(model_.Fold(text));
  }
  // Takes the lock once for the batch and repeats the body of Score, since calling Score here
  // would lock the same std::mutex twice. out needs a slot for each text.
  void ScoreAll(std::span<const std::string_view> texts, std::span<double> out) override {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = model_.Score(model_.Fold(texts[i]));
  }

  bool Counts(std::string_view word) const override {
    return model_.vocabulary().IndexOf(word) >= 0;
  }

  // A loaded model gives back its stored bytes, which carry the provenance they were read with. A
  // different training file or hash could not show up in them, so it is refused instead of being
  // dropped silently. A model built in memory has no bytes and is encoded with whatever provenance
  // is passed.
  errors::Expected<std::string> FileBytes(const modelfile::Provenance& provenance) const override {
    if (!bytes_) return scoring::EncodeLsiModelFile(model_, provenance);
    // The parameter hides the method of the same name, so this-> is needed to reach the model's
    // own provenance.
    if (provenance.trainingFile != this->provenance().trainingFile ||
        provenance.trainingFileSha256 != this->provenance().trainingFileSha256) {
      return errors::Fail(errors::Kind::kData,
                          "a model of kind lsi is saved as the file it was loaded from: its "
                          "training file cannot be changed");
    }
    return *bytes_;
  }

 private:
  std::mutex mutex_;  // Fold reuses the model's scratch space
  scoring::FoldingModel model_;
  std::optional<std::string> bytes_;  // the file it was loaded from
};

// The terms kind: a weight per term (or K components of them), loaded from
// its file or fitted here, with the fit's report and training scores then.
class TermsModel final : public Model {
 public:
  // A loaded model passes just the first two arguments. Without a report, report() and
  // trainingScores() both return null, so scores passed without one would stay hidden.
  TermsModel(termmodel::TermModel model, modelfile::Provenance provenance,
             std::optional<termmodel::FitReport> report = std::nullopt,
             std::vector<double> trainingScores = {})
      : Model(std::move(provenance)),
        model_(std::move(model)),
        report_(std::move(report)),
        trainingScores_(std::move(trainingScores)) {}

  std::string_view kind() const override { return termmodel::kModelKind; }
  std::optional<std::string_view> loss() const override {
    return termmodel::LossName(model_.loss());
  }
  // Works from a score already computed, not from a text, and takes no lock.
  std::optional<double> Probability(double score) const override {
    return model_.Probability(score);
  }
  int64_t vocabularySize() const override { return model_.vocabulary().size(); }
  std::optional<int64_t> components() const override { return model_.components(); }
  std::optional<double> lambda() const override { return model_.lambda(); }
  std::optional<int> ngrams() const override { return model_.vocabulary().ngrams(); }
  std::optional<bool> normalise() const override { return model_.vocabulary().normalise(); }
  const std::vector<double>& parameters() const override { return model_.theta(); }
  const termmodel::FitReport* report() const override { return report_ ? &*report_ : nullptr; }
  const std::vector<double>* trainingScores() const override {
    return report_ ? &trainingScores_ : nullptr;
  }

  double Score(std::string_view text) override {
    const std::lock_guard lock(mutex_);
    return model_.Score(text);
  }
  void ScoreAll(std::span<const std::string_view> texts, std::span<double> out) override {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = model_.Score(texts[i]);
  }

  bool Counts(std::string_view word) const override {
    return model_.vocabulary().IndexOfWord(word) >= 0;
  }

  errors::Expected<std::string> FileBytes(const modelfile::Provenance& provenance) const override {
    return termmodel::EncodeTermsModelFile(model_, provenance);
  }

  // Lets ExplainerOf reach the concrete model. The reference is valid as long as this wrapper
  // lives.
  const termmodel::TermModel& terms() const { return model_; }

 private:
  std::mutex mutex_;  // Score reuses the model's scratch row
  termmodel::TermModel model_;
  std::optional<termmodel::FitReport> report_;
  std::vector<double> trainingScores_;
};

// Built on the first call and then shared. C++ runs the initialisation of a local static once,
// even when several threads arrive together.
const lsi::WordTokeniser& TrainingTokeniser() {
  static const lsi::WordTokeniser tokeniser = lsi::WordTokeniser::Build(words::StopWordList);
  return tokeniser;
}

// Collects the words for which keep returns true, in the order EachWord gives them and with
// repeats. Each kept word is copied into its own string, so the result does not depend on the
// lifetime of text.
template <class Keep>
std::vector<std::string> WordsOf(std::string_view text, Keep keep) {
  std::vector<std::string> words;
  TrainingTokeniser().EachWord(text, [&](std::string_view word) {
    if (keep(word)) words.emplace_back(word);
  });
  return words;
}

}  // namespace

// Without file bytes, FileBytes encodes this model afresh and accepts a changed training file,
// unlike a model loaded from a file.
std::unique_ptr<Model> MakeLsiModel(scoring::FoldingModel model, modelfile::Provenance provenance) {
  return std::make_unique<LsiModel>(std::move(model), std::move(provenance), std::nullopt);
}

// Takes the bytes by value because an LSI model keeps them for saving; for the other kinds they
// are dropped after decoding.
errors::Expected<std::unique_ptr<Model>> LoadModelFile(std::string bytes, std::string_view name) {
  const auto refused = [&](std::string why) {
    return errors::Fail(errors::Kind::kData, std::string(name) + ": " + std::move(why));
  };
  // The header, parsed once, says the kind: none (no readable header, or one
  // without "kind": the LSI kind, whose decoder says what else is wrong), or
  // the kind's JSON text.
  std::optional<nlohmann::json> header = modelfile::PeekHeader(bytes);
  // kind points into header. The branches that move header into a decoder must not read kind after
  // that; the last two leave header alone and may still print it.
  const nlohmann::json* kind = header ? modelfile::Reader::Field(*header, "kind") : nullptr;
  std::unique_ptr<Model> model;
  if (kind == nullptr) {
    auto decoded = scoring::DecodeLsiModelFile(bytes, std::move(header));
    if (!decoded) return refused(std::move(decoded.error()));
    // The bytes are moved into the model only now, because the decoder had to read them first.
    model = std::make_unique<LsiModel>(std::move(decoded->model), std::move(decoded->provenance),
                                       std::move(bytes));
  } else if (kind->is_string() && *kind == termmodel::kModelKind &&
             termmodel::HasClasses(*header)) {
    // Models with and without classes share one kind string, so this narrower test has to come
    // before the plain terms branch, which would otherwise take both.
    auto decoded = termmodel::DecodeClassModelFile(bytes, std::move(header));
    if (!decoded) return refused(std::move(decoded.error()));
    model = MakeClassesModel(std::move(decoded->model), std::move(decoded->provenance));
  } else if (kind->is_string() && *kind == termmodel::kModelKind) {
    auto decoded = termmodel::DecodeTermsModelFile(bytes, std::move(header));
    if (!decoded) return refused(std::move(decoded.error()));
    model = std::make_unique<TermsModel>(std::move(decoded->model), std::move(decoded->provenance));
  } else if (!modelfile::ChecksumMatches(bytes)) {
    // For a kind with no decoder here, the checksum is tested first: damage may have changed the
    // kind itself, and blaming a newer program would then mislead.
    return refused(
        "not a result_classifier model file: its checksum does not match (the file is damaged or "
        "truncated)");
  } else {
    // dump() prints any JSON value, so a kind that is a number or an object can be reported too; a
    // string appears in its quotes.
    return refused("a model of kind " + kind->dump() +
                   ", which this command does not know (it reads the LSI kind and \"terms\"): a "
                   "newer result_classifier wrote it");
  }
  // A model of classes is fitted to 0/1 indicators, whatever the class values.
  modelfile::LabelSummary labels = model->provenance().labels;
  // A largestAbs of 0.2 becomes 1 for a model of classes, while one of 5 stays 5. The change is
  // made to a copy, and the model's provenance keeps its own value.
  if (!model->classes().empty()) labels.largestAbs = std::max(labels.largestAbs, 1.0);
  // A file that decodes can still be refused here for its parameters. CheckSettled is given the
  // name for its message, so the error does not go through refused, which would put the name in
  // front as well.
  if (auto settled =
          scoring::CheckSettled(model->parameters(), labels, "the model in " + std::string(name));
      !settled) {
    return errors::Fail(errors::Kind::kData, std::move(settled.error()));
  }
  return model;
}

// A file that cannot be read gives kFile, while unusable contents give kData from LoadModelFile,
// so callers can tell the two apart.
errors::Expected<std::unique_ptr<Model>> Load(const std::string& path) {
  auto bytes = fileio::ReadWholeFile(path);
  if (!bytes) return errors::Fail(errors::Kind::kFile, std::move(bytes.error()));
  return LoadModelFile(std::move(*bytes), path);
}

errors::Expected<std::unique_ptr<Model>> Fit(textarena::Arena&& texts,
                                             std::span<const double> labels,
                                             const termmodel::FitOptions& givenOptions,
                                             std::string trainingFile) {
  // Counted before either fit below moves texts away.
  const auto documents = static_cast<int64_t>(texts.size());
  modelfile::Provenance provenance;
  provenance.documents = documents;
  // LoadModelFile hands this summary to CheckSettled along with the parameters, so it has to
  // describe the labels of this fit.
  provenance.labels = modelfile::SummariseLabels(labels);
  provenance.trainingFile = std::move(trainingFile);
  // A fit too large for the memory there is is refused before it starts,
  // as train refuses it.
  termmodel::FitOptions options = givenOptions;
  // A measure set by the caller is kept; the system's is just the default.
  if (!options.availableMemory) options.availableMemory = sysmemory::Measure;
  auto classes = termmodel::ChooseClasses(labels, options);
  if (!classes) return errors::Fail(errors::Kind::kData, std::move(classes.error()));
  // Two questions are asked of classes: the test above is whether choosing failed, this one
  // whether the fit has classes at all. With none chosen, control falls through to the model of
  // one score.
  if (*classes) {
    auto fitted = termmodel::FitClassModel(std::move(texts), **classes, options);
    // The fit's error already carries its kind and is passed on unchanged, whereas the message
    // from ChooseClasses was given kData above.
    if (!fitted) return std::unexpected(std::move(fitted.error()));
    return MakeClassesModel(std::move(fitted->model), std::move(provenance),
                            std::move(fitted->report), std::move(fitted->scores));
  }
  auto fitted = termmodel::FitTermModel(std::move(texts), labels, options);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  return std::make_unique<TermsModel>(std::move(fitted->model), std::move(provenance),
                                      std::move(fitted->report), std::move(fitted->predictions));
}

// For a caller that has run the fit itself. The report is required here, so report() and
// trainingScores() are not null on the result.
std::unique_ptr<Model> MakeFittedTermsModel(termmodel::TermModel model,
                                            modelfile::Provenance provenance,
                                            termmodel::FitReport report,
                                            std::vector<double> trainingScores) {
  return std::make_unique<TermsModel>(std::move(model), std::move(provenance), std::move(report),
                                      std::move(trainingScores));
}

// For both overrides, nullopt keeps the model's value and an empty string replaces it with
// nothing. They apply to a copy, so the model in memory is unchanged. A loaded LSI model fails in
// FileBytes if an override differs from what it holds.
errors::Expected<void> Save(const Model& model, const std::string& path,
                            const std::optional<std::string>& trainingFile,
                            const std::optional<std::string>& trainingFileSha256) {
  modelfile::Provenance provenance = model.provenance();
  if (trainingFile) provenance.trainingFile = *trainingFile;
  if (trainingFileSha256) {
    const std::string& hex = *trainingFileSha256;
    const bool isHex = std::all_of(hex.begin(), hex.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    // A SHA-256 has 256 bits, which makes 64 hexadecimal digits of 4 bits each. Upper-case digits
    // are refused, not converted.
    if (!(hex.empty() || (hex.size() == 64 && isHex))) {
      return errors::Fail(errors::Kind::kData,
                          "training_file_sha256 must be 64 lower-case hexadecimal digits or empty");
    }
    provenance.trainingFileSha256 = hex;
  }
  // The bytes are complete before the file is touched, so a model that cannot be encoded leaves
  // path as it was.
  auto bytes = model.FileBytes(provenance);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = fileio::WriteFileAtomically(path, *bytes, 0666); !written) {
    return errors::Fail(errors::Kind::kFile, std::move(written.error()));
  }
  return {};
}

// Tries the two wrappers that can be explained. An LSI model matches neither cast and gets an
// error that uses description.
errors::Expected<termmodel::Explainer> ExplainerOf(const Model& model,
                                                   std::string_view description) {
  if (const termmodel::ClassModel* classes = ClassModelOf(model)) {
    return termmodel::Explainer(*classes);
  }
  const auto* terms = dynamic_cast<const TermsModel*>(&model);
  if (terms == nullptr) {
    return errors::Fail(errors::Kind::kData, termmodel::NotExplainable(description));
  }
  return termmodel::Explainer(terms->terms());
}

// The index returned is the position in classes(), which is also the class's column in a row of
// ScoreClasses.
errors::Expected<int> ClassIndexOf(const Model& model, double value, std::string_view description) {
  const std::span<const double> classes = model.classes();
  if (classes.empty()) {
    return errors::Fail(errors::Kind::kData,
                        std::string(description) +
                            " has one score, not a score per class: a class is chosen only in a "
                            "model of classes");
  }
  // The comparison is exact, so value must equal the stored double; a NaN matches no class.
  const auto at = std::find(classes.begin(), classes.end(), value);
  if (at != classes.end()) return static_cast<int>(at - classes.begin());
  std::string known;
  for (const double c : classes) {
    // Keeps the message short when there are many classes. The length is tested before each
    // append, so the list can pass 200 bytes by one entry before it ends in an ellipsis. Classes
    // 1, 2 and 3 give "1, 2, 3".
    if (known.size() > 200) {
      known += ", …";
      break;
    }
    known += (known.empty() ? "" : ", ") + numtext::FormatShortest(c);
  }
  return errors::Fail(errors::Kind::kData, numtext::FormatShortest(value) + " is not a class of " +
                                               std::string(description) +
                                               " (its classes: " + known + ")");
}

std::vector<std::string> Tokens(std::string_view text) {
  return WordsOf(text, [](std::string_view) { return true; });
}

// Keeps just the words the model counts, repeats included: for the words a, b, a and a model that
// counts only a, the result is a, a.
std::vector<std::string> Tokens(const Model& model, std::string_view text) {
  return WordsOf(text, [&](std::string_view word) { return model.Counts(word); });
}

}  // namespace models

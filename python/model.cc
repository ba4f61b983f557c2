/*
 * Puts two kinds of model behind the one Model interface and provides loading, fitting, saving and
 * word listing on top of it. Load reads a file and passes its bytes to FromBytes, which picks the
 * class by the loaded scorer's kind; Fit always makes a TermsModel. Save asks the model for its
 * file bytes under a possibly changed provenance and then writes them. Failures come back as
 * std::expected values, with a flag in LoadError and SaveError that separates file trouble from
 * refused content. Scoring changes scratch space inside the model, so each model guards it with
 * its own mutex.
 */
#include "python/model.h"

#include <algorithm>
#include <utility>

#include "fileio/fileio.h"
#include "lsi/word_tokeniser.h"
#include "models/model_file.h"
#include "pdfcmp/lsi_pipeline.h"
#include "scoring/model_file.h"
#include "scoring/rebuild.h"
#include "termmodel/model_file.h"

namespace pymodule {
namespace {

// The LSI kind: the vocabulary, IDF weights, U_k and θ of a model file, and
// the file's bytes, which saving writes back as they were.
class LsiModel final : public Model {
 public:
  // `bytes` must be what `model` was decoded from, since FileBytes hands them out as this model's
  // file.
  LsiModel(scoring::FoldingModel model, scoring::Provenance provenance, std::string bytes)
      : Model(std::move(provenance)), model_(std::move(model)), bytes_(std::move(bytes)) {}

  std::string_view kind() const override { return scoring::kModelKind; }
  int64_t vocabularySize() const override { return model_.vocabularySize(); }
  std::optional<int64_t> components() const override { return model_.components(); }
  std::optional<double> lambda() const override { return std::nullopt; }
  const std::vector<double>& parameters() const override { return model_.parameters(); }

  void ScoreAll(std::span<const std::string_view> texts, std::span<double> out) override {
    // Held for the whole batch, so concurrent calls on one model take turns. `out` needs room for
    // one score per text; its size is not checked.
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = model_.Score(model_.Fold(texts[i]));
  }

  bool Counts(std::string_view word) const override {
    // A negative index means the word is absent; index 0 is a word like the others.
    return model_.vocabulary().IndexOf(word) >= 0;
  }

  std::expected<std::string, std::string> FileBytes(
      const scoring::Provenance& provenance) const override {
    // The stored bytes already contain the provenance, so a different training file or hash could
    // not show up in them. Passing the values the model already has is accepted.
    if (provenance.trainingFile != this->provenance().trainingFile ||
        provenance.trainingFileSha256 != this->provenance().trainingFileSha256) {
      return std::unexpected(std::string(
          "a model of kind lsi is saved as the file it was loaded from: its training file "
          "cannot be changed"));
    }
    return bytes_;
  }

 private:
  std::mutex mutex_;  // Fold reuses the model's scratch space
  scoring::FoldingModel model_;
  std::string bytes_;
};

// The terms kind: a weight per term (or K components of them), loaded from
// its file or fitted here, with the fit's report and training scores then.
class TermsModel final : public Model {
 public:
  // FromBytes leaves out the report and the scores; Fit passes both.
  TermsModel(termmodel::TermModel model, scoring::Provenance provenance,
             std::optional<termmodel::FitReport> report = std::nullopt,
             std::vector<double> trainingScores = {})
      : Model(std::move(provenance)),
        model_(std::move(model)),
        report_(std::move(report)),
        trainingScores_(std::move(trainingScores)) {}

  std::string_view kind() const override { return termmodel::kModelKind; }
  int64_t vocabularySize() const override { return model_.vocabulary().size(); }
  std::optional<int64_t> components() const override { return model_.components(); }
  std::optional<double> lambda() const override { return model_.lambda(); }
  std::optional<int> ngrams() const override { return model_.vocabulary().ngrams(); }
  std::optional<bool> normalise() const override { return model_.vocabulary().normalise(); }
  const std::vector<double>& parameters() const override { return model_.theta(); }
  const termmodel::FitReport* report() const override { return report_ ? &*report_ : nullptr; }
  const std::vector<double>* trainingScores() const override {
    // The report decides, not whether the scores are empty, so a loaded model gives null instead
    // of an empty list. The pointer reaches into this model and is valid only while the model
    // lives.
    return report_ ? &trainingScores_ : nullptr;
  }

  void ScoreAll(std::span<const std::string_view> texts, std::span<double> out) override {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = model_.Score(texts[i]);
  }

  std::optional<std::string_view> loss() const override {
    return termmodel::LossName(model_.loss());
  }
  std::optional<double> Probability(double score) const override {
    return model_.Probability(score);
  }

  bool Counts(std::string_view word) const override {
    return model_.vocabulary().IndexOfWord(word) >= 0;
  }

  std::expected<std::string, std::string> FileBytes(
      const scoring::Provenance& provenance) const override {
    // Encoded anew from the model on each call, so this kind can take a changed training file or
    // hash.
    return termmodel::EncodeModelFile(model_, provenance);
  }

 private:
  std::mutex mutex_;  // Score reuses the model's scratch row
  termmodel::TermModel model_;
  std::optional<termmodel::FitReport> report_;
  std::vector<double> trainingScores_;
};

const lsi::WordTokeniser& TrainingTokeniser() {
  // Built on first use, only once even if several threads arrive together, and shared by all later
  // calls.
  static const lsi::WordTokeniser tokeniser = lsi::WordTokeniser::Build(pdfcmp::StopWordList);
  return tokeniser;
}

// Copies the words `keep` accepts in the order the tokeniser reports them, without removing
// repeats. The copies stay valid after `text` is gone.
template <class Keep>
std::vector<std::string> WordsOf(std::string_view text, Keep keep) {
  std::vector<std::string> words;
  TrainingTokeniser().EachWord(text, [&](std::string_view word) {
    if (keep(word)) words.emplace_back(word);
  });
  return words;
}

}  // namespace

std::expected<std::unique_ptr<Model>, LoadError> Load(const std::string& path) {
  auto bytes = fileio::ReadWholeFile(path);
  // The flag is true when the file could not be read and false below, when its content was
  // refused.
  if (!bytes) return std::unexpected(LoadError{true, std::move(bytes.error())});
  auto model = FromBytes(std::move(*bytes), path);
  if (!model) return std::unexpected(LoadError{false, std::move(model.error())});
  return std::move(*model);
}

std::expected<std::unique_ptr<Model>, std::string> FromBytes(std::string bytes,
                                                             const std::string& name) {
  // The command's loader: the same kinds, the same refusals (a diverged
  // model included), the same texts.
  auto loaded = models::LoadModelFile(bytes, name);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // The kind is what makes the static_casts valid. Whatever is not the terms kind is taken as lsi,
  // so a further kind in the loader would need its own branch here.
  if (loaded->scorer->kind() == termmodel::kModelKind) {
    return std::make_unique<TermsModel>(
        std::move(static_cast<models::TermScorer&>(*loaded->scorer).model()),
        std::move(loaded->provenance));
  }
  // The bytes are given away only now, after the loader has read them; the lsi kind needs them for
  // saving.
  return std::make_unique<LsiModel>(
      std::move(static_cast<models::LsiScorer&>(*loaded->scorer).model()),
      std::move(loaded->provenance), std::move(bytes));
}

std::expected<std::unique_ptr<Model>, std::string> Fit(textarena::Arena&& texts,
                                                       std::span<const double> labels,
                                                       const termmodel::FitOptions& options) {
  // Counted before the arena is moved into the fit, after which its size can no longer be relied
  // on.
  const auto documents = static_cast<int64_t>(texts.size());
  auto fitted = termmodel::FitTermModel(std::move(texts), labels, options);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  scoring::Provenance provenance;
  provenance.documents = documents;
  provenance.labels = scoring::SummariseLabels(labels);
  provenance.trainingFile = kPythonTrainingFile;
  // The fit's predictions for its own texts are kept as the training scores.
  return std::make_unique<TermsModel>(std::move(fitted->model), std::move(provenance),
                                      std::move(fitted->report), std::move(fitted->predictions));
}

std::expected<void, SaveError> Save(const Model& model, const std::string& path,
                                    const std::optional<std::string>& trainingFile,
                                    const std::optional<std::string>& trainingFileSha256) {
  // Works on a copy, so saving under another training file name leaves the model's own provenance
  // as it was.
  scoring::Provenance provenance = model.provenance();
  if (trainingFile) provenance.trainingFile = *trainingFile;
  if (trainingFileSha256) {
    const std::string& hex = *trainingFileSha256;
    const bool isHex = std::all_of(hex.begin(), hex.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    // An empty string is accepted and clears the hash. "abc" fails on its length, and 64 digits
    // with an upper-case "A" fail on the character test.
    if (!(hex.empty() || (hex.size() == 64 && isHex))) {
      return std::unexpected(SaveError{
          false, "training_file_sha256 must be 64 lower-case hexadecimal digits or empty"});
    }
    provenance.trainingFileSha256 = hex;
  }
  // Done before the path is touched, so a model that refuses the new provenance leaves an existing
  // file there unchanged.
  auto bytes = model.FileBytes(provenance);
  if (!bytes) return std::unexpected(SaveError{false, std::move(bytes.error())});
  // Only a failed write sets the flag to true; the refusals above set it to false.
  if (auto written = fileio::WriteFileAtomically(path, *bytes, 0666); !written) {
    return std::unexpected(SaveError{true, std::move(written.error())});
  }
  return {};
}

std::vector<std::string> Tokens(std::string_view text) {
  return WordsOf(text, [](std::string_view) { return true; });
}

// Keeps just the words the model has in its vocabulary, so a text with none of them gives an empty
// list. Words are looked up one at a time, never as pairs.
std::vector<std::string> Tokens(const Model& model, std::string_view text) {
  return WordsOf(text, [&](std::string_view word) { return model.Counts(word); });
}

}  // namespace pymodule

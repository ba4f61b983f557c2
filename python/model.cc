#include "python/model.h"

#include <utility>

#include "fileio/fileio.h"
#include "lsi/word_tokeniser.h"
#include "pdfcmp/lsi_pipeline.h"

namespace pymodule {
namespace {

// The LSI kind: the vocabulary, IDF weights, U_k and θ of a model file.
class LsiModel final : public Model {
 public:
  LsiModel(scoring::FoldingModel model, scoring::Provenance provenance)
      : Model(std::move(provenance)), model_(std::move(model)) {}

  std::string_view kind() const override { return "lsi"; }
  int64_t vocabularySize() const override { return model_.vocabularySize(); }
  std::optional<int64_t> components() const override { return model_.components(); }
  std::optional<double> lambda() const override { return std::nullopt; }
  const std::vector<double>& parameters() const override { return model_.parameters(); }

  void ScoreAll(std::span<const std::string_view> texts, std::span<double> out) override {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = model_.Score(model_.Fold(texts[i]));
  }

  bool Counts(std::string_view word) const override {
    return model_.vocabulary().IndexOf(word) >= 0;
  }

 private:
  std::mutex mutex_;  // Fold reuses the model's scratch space
  scoring::FoldingModel model_;
};

const lsi::WordTokeniser& TrainingTokeniser() {
  static const lsi::WordTokeniser tokeniser = lsi::WordTokeniser::Build(pdfcmp::StopWordList);
  return tokeniser;
}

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
  if (!bytes) return std::unexpected(LoadError{true, std::move(bytes.error())});
  auto decoded = scoring::DecodeModelFile(*bytes);
  if (!decoded) return std::unexpected(LoadError{false, path + ": " + decoded.error()});
  return std::make_unique<LsiModel>(std::move(decoded->model), std::move(decoded->provenance));
}

std::vector<std::string> Tokens(std::string_view text) {
  return WordsOf(text, [](std::string_view) { return true; });
}

std::vector<std::string> Tokens(const Model& model, std::string_view text) {
  return WordsOf(text, [&](std::string_view word) { return model.Counts(word); });
}

}  // namespace pymodule

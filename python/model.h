// python/model: the trained models the Python module hands out, apart from
// Python itself. A Model scores many texts in one call (the module calls it
// with the interpreter's lock released), tells which words it counts, and
// carries the facts a user asks about. Today's one kind is the LSI model of a
// model file (scoring::FoldingModel, kind "lsi"); a kind that holds term
// weights joins as one more subclass, made by Load or by the fitter.
//
// Every function may be called from several threads at once: scoring holds a
// lock of the model, since folding a document in reuses the model's scratch
// space.
#ifndef TRC_PYTHON_MODEL_H_
#define TRC_PYTHON_MODEL_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scoring/folding_model.h"
#include "scoring/model_file.h"

namespace pymodule {

class Model {
 public:
  virtual ~Model() = default;

  // "lsi" for the LSI kind.
  virtual std::string_view kind() const = 0;
  virtual int64_t vocabularySize() const = 0;
  // The number of LSI components, none for a kind without them.
  virtual std::optional<int64_t> components() const = 0;
  // The penalty the model was fitted with, none where the file does not say.
  virtual std::optional<double> lambda() const = 0;
  // θ (or the term weights), bias first.
  virtual const std::vector<double>& parameters() const = 0;
  const scoring::Provenance& provenance() const { return provenance_; }

  // out[i] = the score of texts[i], as `result_classifier score --model`
  // computes it. out.size() == texts.size().
  virtual void ScoreAll(std::span<const std::string_view> texts, std::span<double> out) = 0;

  // Whether the model counts `word` (a word of the tokeniser's output).
  virtual bool Counts(std::string_view word) const = 0;

 protected:
  explicit Model(scoring::Provenance provenance) : provenance_(std::move(provenance)) {}

 private:
  scoring::Provenance provenance_;
};

// The model held in the file at `path`.
struct LoadError {
  bool unreadable = false;  // the file could not be read (else: not a model file)
  std::string message;      // the command's own text, without its name
};
std::expected<std::unique_ptr<Model>, LoadError> Load(const std::string& path);

// The words of `text` that training counts: the tokeniser's words with the
// stop words left out, in text order.
std::vector<std::string> Tokens(std::string_view text);

// Tokens(text) restricted to the words `model` counts.
std::vector<std::string> Tokens(const Model& model, std::string_view text);

}  // namespace pymodule

#endif  // TRC_PYTHON_MODEL_H_

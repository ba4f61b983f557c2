// python/model: the trained models the Python module hands out, apart from
// Python itself. A Model scores many texts in one call (the module calls it
// with the interpreter's lock released), tells which words it counts, and
// carries the facts a user asks about. Two kinds: the LSI model of a model
// file (scoring::FoldingModel, kind "lsi"), and the model that holds a weight
// per term (termmodel::TermModel, kind "terms"), read from its file or fitted
// here by the same code as `result_classifier train`.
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
#include "termmodel/term_model.h"
#include "textarena/text_arena.h"

namespace pymodule {

class Model {
 public:
  virtual ~Model() = default;

  // "lsi" or "terms".
  virtual std::string_view kind() const = 0;
  virtual int64_t vocabularySize() const = 0;
  // The number of LSI components (0 for a terms model on all terms).
  virtual std::optional<int64_t> components() const = 0;
  // The penalty the model was fitted with, none where the file does not say.
  virtual std::optional<double> lambda() const = 0;
  // The terms kind's feature options (none for the LSI kind): 1 for words
  // alone, 2 with word pairs; rows scaled to unit length or not.
  virtual std::optional<int> ngrams() const { return std::nullopt; }
  virtual std::optional<bool> normalise() const { return std::nullopt; }
  // What the fit reported and the training texts' scores, for a model
  // fitted here (none for one loaded from a file).
  virtual const termmodel::FitReport* report() const { return nullptr; }
  virtual const std::vector<double>* trainingScores() const { return nullptr; }
  // θ (or the term weights), bias first.
  virtual const std::vector<double>& parameters() const = 0;
  const scoring::Provenance& provenance() const { return provenance_; }

  // out[i] = the score of texts[i], as `result_classifier score --model`
  // computes it. out.size() == texts.size().
  virtual void ScoreAll(std::span<const std::string_view> texts, std::span<double> out) = 0;

  // The loss it was fitted with ("squared" or "logistic"; none for the LSI
  // kind), and P(label 1) of one of its scores where it has probabilities.
  virtual std::optional<std::string_view> loss() const { return std::nullopt; }
  virtual std::optional<double> Probability(double) const { return std::nullopt; }

  // Whether the model counts `word` (a word of the tokeniser's output).
  virtual bool Counts(std::string_view word) const = 0;

  // The bytes of the model's file with `provenance` as what it was made
  // from. A kind that keeps the bytes it was loaded from gives them back
  // unchanged, and refuses another provenance.
  virtual std::expected<std::string, std::string> FileBytes(
      const scoring::Provenance& provenance) const = 0;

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

// The model held in the model file `bytes`; a refusal reads
// "<name>: <why>".
std::expected<std::unique_ptr<Model>, std::string> FromBytes(std::string bytes,
                                                             const std::string& name);

// A terms model fitted to `texts` and `labels` by termmodel::FitTermModel
// with `options`, as `result_classifier train` fits one; what it was made
// from reads training file "<python>" with no SHA-256 (there is no file to
// hash), the texts' count and their labels' summary. Fails with the fitter's
// one-line reason. The texts are released once their features are made.
std::expected<std::unique_ptr<Model>, std::string> Fit(textarena::Arena&& texts,
                                                       std::span<const double> labels,
                                                       const termmodel::FitOptions& options);

// The training file named in a model fitted from Python.
inline constexpr std::string_view kPythonTrainingFile = "<python>";

// Writes the file of `model` to `path`, with the training file and its
// SHA-256 replaced where given, as a whole (a new file beside it, renamed
// over it). Fails with the file operation's text (unwritable) or with why
// the model cannot be saved so.
struct SaveError {
  bool unwritable = false;
  std::string message;
};
std::expected<void, SaveError> Save(const Model& model, const std::string& path,
                                    const std::optional<std::string>& trainingFile,
                                    const std::optional<std::string>& trainingFileSha256);

// The words of `text` that training counts: the tokeniser's words with the
// stop words left out, in text order.
std::vector<std::string> Tokens(std::string_view text);

// Tokens(text) restricted to the words `model` counts.
std::vector<std::string> Tokens(const Model& model, std::string_view text);

}  // namespace pymodule

#endif  // TRC_PYTHON_MODEL_H_

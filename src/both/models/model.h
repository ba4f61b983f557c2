// models: a trained model of either kind behind one interface, the one every
// face uses: `score`, `evaluate`, `export` and `explain` of
// result_classifier, and the Python module. Two kinds: the trainer's LSI
// model (scoring::FoldingModel, kind "lsi"), read from a model file or
// rebuilt from the weight files, and the model that holds a weight per term
// (termmodel::TermModel, kind "terms"), read from its file or fitted by the
// same code as `result_classifier train`.
//
// A model file (modelfile/container's frame) holds either kind: the LSI
// kind's header has no "kind", the terms kind's says "terms". LoadModelFile
// reads the header once, chooses the kind's decoder from it, and refuses,
// saying why, what that decoder refuses (damaged, truncated, inconsistent),
// a kind this code does not know, and parameters that are not finite or too
// large for a fit that settled (scoring/settled).
//
// Every function may be called from several threads at once: scoring holds
// a lock of the model, since both kinds reuse scratch space per text.
#ifndef TRC_MODELS_MODEL_H_
#define TRC_MODELS_MODEL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/textarena/text_arena.h"
#include "modelfile/provenance.h"
#include "termmodel/model/class_fit.h"
#include "termmodel/model/explain.h"
#include "termmodel/model/term_model.h"
#include "trainer/scoring/folding_model.h"

namespace models {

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
  // What the model was made from; provenance().labels summarises the
  // training labels.
  const modelfile::Provenance& provenance() const { return provenance_; }

  // A model of classes (a terms model fitted one-vs-rest): the class values,
  // ascending, and the training documents of each; both empty for a model of
  // one score.
  virtual std::span<const double> classes() const { return {}; }
  virtual std::span<const int64_t> classCounts() const { return {}; }
  // The fit's report of a model of classes fitted here (its report() is the
  // features' part of it).
  virtual const termmodel::ClassFitReport* classReport() const { return nullptr; }
  // out[i·k + c] = the score of class c for texts[i], k = classes().size(),
  // under one hold of the lock; out.size() == texts.size()·k. A model of one
  // score has no class scores (fatal::Check).
  virtual void ScoreClasses(std::span<const std::string_view> texts, std::span<double> out);

  // The score of `text`, as the kind's own scoring gives it, bit for bit; for
  // a model of classes, the value of the class it predicts (the highest
  // score's, the first of a tie).
  virtual double Score(std::string_view text) = 0;
  // out[i] = Score(texts[i]), under one hold of the lock.
  // out.size() == texts.size().
  virtual void ScoreAll(std::span<const std::string_view> texts, std::span<double> out) = 0;

  // The loss it was fitted with ("squared" or "logistic"; none for the LSI
  // kind), and P(label 1) of one of its scores where it has probabilities
  // (termmodel::TermModel::Probability); none otherwise.
  virtual std::optional<std::string_view> loss() const { return std::nullopt; }
  virtual std::optional<double> Probability(double) const { return std::nullopt; }
  bool HasProbabilities() const { return Probability(0).has_value(); }

  // Whether the model counts `word` (a word of the tokeniser's output).
  virtual bool Counts(std::string_view word) const = 0;

  // The bytes of the model's file with `provenance` as what it was made
  // from. The LSI kind loaded from a file gives the bytes it was loaded
  // from back unchanged, and refuses another provenance.
  virtual errors::Expected<std::string> FileBytes(
      const modelfile::Provenance& provenance) const = 0;

 protected:
  explicit Model(modelfile::Provenance provenance) : provenance_(std::move(provenance)) {}

 private:
  modelfile::Provenance provenance_;
};

// What a face says, after the model's name, of a model without
// probabilities.
inline constexpr std::string_view kNoProbabilities =
    "has no probabilities: they come with a model of 0/1 labels fitted by result_classifier "
    "train (or Python's fit), by this version or later; fit it again";

// The LSI kind rebuilt from the weight files (no file bytes of its own: its
// file is encoded when asked for).
std::unique_ptr<Model> MakeLsiModel(scoring::FoldingModel model, modelfile::Provenance provenance);

// The model in `bytes`, the contents of the model file `name` (which the
// messages name, "<name>: <why>"). A refusal is of kind kData.
errors::Expected<std::unique_ptr<Model>> LoadModelFile(std::string bytes, std::string_view name);

// The model held in the file at `path`: kFile when it cannot be read (the
// file operation's text), else as LoadModelFile.
errors::Expected<std::unique_ptr<Model>> Load(const std::string& path);

// A terms model fitted to `texts` and `labels` by termmodel::FitTermModel
// with `options` (by termmodel::FitClassModel when termmodel::ChooseClasses
// takes the labels as classes), as `result_classifier train` fits one; what it was made
// from reads training file `trainingFile` with no SHA-256, the texts' count
// and their labels' summary. Fails with the fitter's one-line reason: of kind
// kResources when the fit would not find the memory it needs (options'
// availableMemory, the machine's by default, as train judges it), else
// kData. The texts are released once their features are made.
errors::Expected<std::unique_ptr<Model>> Fit(textarena::Arena&& texts,
                                             std::span<const double> labels,
                                             const termmodel::FitOptions& options,
                                             std::string trainingFile);

// A terms model fitted elsewhere (on a cluster: termmodel/cluster_fit), with
// what it was made from, its report and its training texts' scores.
std::unique_ptr<Model> MakeFittedTermsModel(termmodel::TermModel model,
                                            modelfile::Provenance provenance,
                                            termmodel::FitReport report,
                                            std::vector<double> trainingScores);

// Writes the file of `model` to `path`, with the training file and its
// SHA-256 replaced where given, as a whole (fileio's atomic write). Fails
// with kFile and the file operation's text, or kData and why the model
// cannot be saved so.
errors::Expected<void> Save(const Model& model, const std::string& path,
                            const std::optional<std::string>& trainingFile,
                            const std::optional<std::string>& trainingFileSha256);

// An explainer of `model`'s scores (termmodel/explain), which reads the
// model's vocabulary and weights and so must not outlive it; for a model of
// classes, of one class's score at a time (the predicted class's unless told).
// The LSI kind is refused (kData, termmodel::NotExplainable(description);
// `description` names the model: "the model in m.trcmodel").
errors::Expected<termmodel::Explainer> ExplainerOf(const Model& model,
                                                   std::string_view description);

// The index among model.classes() of the class of value `value`; refused
// (kData, naming the model by `description` and listing its classes) when
// it is not one of them or the model has one score.
errors::Expected<int> ClassIndexOf(const Model& model, double value, std::string_view description);

// The words of `text` that training counts: the tokeniser's words with the
// stop words left out, in text order.
std::vector<std::string> Tokens(std::string_view text);

// Tokens(text) restricted to the words `model` counts.
std::vector<std::string> Tokens(const Model& model, std::string_view text);

}  // namespace models

#endif  // TRC_MODELS_MODEL_H_

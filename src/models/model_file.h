// models: any model file `result_classifier` reads, whatever its kind, behind
// one scoring interface. A model file (scoring/model_file's layout) holds
// either the trainer's LSI model (its header has no "kind"; scored by
// scoring::FoldingModel) or a model fitted on term features (kind "terms";
// termmodel::TermModel). LoadModelFile reads the header's kind and hands the
// bytes to that kind's decoder, so both kinds are refused, saying why, as
// their decoders refuse them (damaged, truncated, inconsistent), and a kind
// this code does not know is refused too. Every loaded model is also checked
// to come from a fit that settled (scoring/settled).
#ifndef TRC_MODELS_MODEL_FILE_H_
#define TRC_MODELS_MODEL_FILE_H_

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scoring/folding_model.h"
#include "scoring/model_file.h"
#include "termmodel/term_model.h"

namespace models {

// A model that scores texts.
class Scorer {
 public:
  virtual ~Scorer() = default;
  // The score of `text`, the same as the kind's own scoring gives, bit for
  // bit. Not safe to call from two threads at once (models reuse scratch
  // space).
  virtual double Score(std::string_view text) = 0;
  // The fitted parameters: the bias first, then the feature weights.
  virtual std::span<const double> parameters() const = 0;
  // "lsi" or "terms".
  virtual std::string_view kind() const = 0;
  // P(label 1) for `score`, a score of this model, when the model has
  // probabilities (termmodel::TermModel::Probability); none otherwise.
  virtual std::optional<double> Probability(double) const { return std::nullopt; }
  bool HasProbabilities() const { return Probability(0).has_value(); }
};

// What a face says, after the model's name, of a model without
// probabilities.
inline constexpr std::string_view kNoProbabilities =
    "has no probabilities: they come with a model of 0/1 labels fitted by result_classifier "
    "train (or Python's fit), by this version or later; fit it again";

// The trainer's LSI model.
class LsiScorer final : public Scorer {
 public:
  explicit LsiScorer(scoring::FoldingModel model) : model_(std::move(model)) {}
  double Score(std::string_view text) override { return model_.Score(model_.Fold(text)); }
  std::span<const double> parameters() const override { return model_.parameters(); }
  std::string_view kind() const override { return scoring::kModelKind; }
  scoring::FoldingModel& model() { return model_; }

 private:
  scoring::FoldingModel model_;
};

// A model on term features.
class TermScorer final : public Scorer {
 public:
  explicit TermScorer(termmodel::TermModel model) : model_(std::move(model)) {}
  double Score(std::string_view text) override { return model_.Score(text); }
  std::span<const double> parameters() const override { return model_.theta(); }
  std::string_view kind() const override { return "terms"; }
  std::optional<double> Probability(double score) const override {
    return model_.Probability(score);
  }
  termmodel::TermModel& model() { return model_; }

 private:
  termmodel::TermModel model_;
};

struct LoadedModelFile {
  std::unique_ptr<Scorer> scorer;
  // What it was made from; provenance.labels summarises the training labels.
  scoring::Provenance provenance;
};

// The model in `bytes`, the contents of the model file `name` (which error
// messages name). Fails, with one line, on a file either kind's decoder
// refuses, a kind other than none and "terms", or parameters that are not
// finite or too large for a fit that settled.
std::expected<LoadedModelFile, std::string> LoadModelFile(std::string_view bytes,
                                                          std::string_view name);

}  // namespace models

#endif  // TRC_MODELS_MODEL_FILE_H_

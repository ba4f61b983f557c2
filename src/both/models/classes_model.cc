/*
 * Puts a model that gives one score per class behind the Model interface, whose Score gives a
 * single number per text. Score and ScoreAll reduce a text's row of k class scores to the value of
 * the predicted class, while ScoreClasses hands out whole rows and ClassProbabilities turns those
 * rows into probabilities in place. The scoring calls take turns on one mutex; the const accessors
 * read members set in the constructor and do not lock. ClassModelOf gets the wrapped model back by
 * a cast, so a caller can hold a plain Model reference.
 */
#include "both/models/classes_model.h"

#include <mutex>
#include <utility>

#include "base/fatal/fatal.h"
#include "evaluation/class_metrics.h"
#include "termmodel/model/class_model_file.h"
#include "termmodel/model/model_file.h"

namespace models {

// Reached by a kind that does not override it. The check fails on every call, so a caller finds
// out first whether the model has classes, as ClassProbabilities does.
void Model::ScoreClasses(std::span<const std::string_view>, std::span<double>) {
  fatal::Check(false, "Model::ScoreClasses: a model of one score has no class scores");
}

namespace {

class ClassesModel final : public Model {
 public:
  // Members are initialised in the order they are declared, so model_ is in place before scratch_
  // takes its size from it. Keep scratch_ declared after model_.
  ClassesModel(termmodel::ClassModel model, modelfile::Provenance provenance,
               std::optional<termmodel::ClassFitReport> report, std::vector<double> scores)
      : Model(std::move(provenance)),
        model_(std::move(model)),
        report_(std::move(report)),
        trainingScores_(std::move(scores)),
        scratch_(model_.classes().size()) {
    // The training texts' predicted classes, as Score gives them.
    const std::vector<int> predicted =
        evaluation::PredictedClasses(trainingScores_, model_.classCount());
    // PredictedClasses gives indices, which become class values here: with classes {1, 3, 5},
    // index 2 is stored as 5.
    for (const int c : predicted) trainingClasses_.push_back(model_.classes()[c]);
  }

  std::string_view kind() const override { return termmodel::kModelKind; }
  int64_t vocabularySize() const override { return model_.vocabulary().size(); }
  std::optional<int64_t> components() const override { return 0; }
  std::optional<double> lambda() const override { return model_.lambda(); }
  std::optional<int> ngrams() const override { return model_.vocabulary().ngrams(); }
  std::optional<bool> normalise() const override { return model_.vocabulary().normalise(); }
  const std::vector<double>& parameters() const override { return model_.theta(); }
  // Null for a model without a fit report. Otherwise the pointer is into this object and lasts as
  // long as it does.
  const termmodel::FitReport* report() const override {
    return report_ ? &report_->common : nullptr;
  }
  // Predicted class values, one per training text, to match what Score returns, and not the k raw
  // scores per text.
  const std::vector<double>* trainingScores() const override {
    return report_ ? &trainingClasses_ : nullptr;
  }
  std::span<const double> classes() const override { return model_.classes(); }
  std::span<const int64_t> classCounts() const override { return model_.counts(); }
  const termmodel::ClassFitReport* classReport() const override {
    return report_ ? &*report_ : nullptr;
  }

  // The rows lie one after another: with k = 3, text 2 fills out[6] to out[8].
  void ScoreClasses(std::span<const std::string_view> texts, std::span<double> out) override {
    const std::size_t k = model_.classes().size();
    fatal::Check(out.size() == texts.size() * k, "ScoreClasses: k scores per text");
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts.size(); ++i) model_.Score(texts[i], out.subspan(i * k, k));
  }

  double Score(std::string_view text) override {
    const std::lock_guard lock(mutex_);
    return Predicted(text);
  }
  // Holds the lock over the whole batch and so calls Predicted, not Score: std::mutex is not
  // recursive, and Score would lock it again.
  void ScoreAll(std::span<const std::string_view> texts, std::span<double> out) override {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = Predicted(texts[i]);
  }

  bool Counts(std::string_view word) const override {
    return model_.vocabulary().IndexOfWord(word) >= 0;
  }

  errors::Expected<std::string> FileBytes(const modelfile::Provenance& provenance) const override {
    return termmodel::EncodeClassModelFile(model_, provenance);
  }

  const termmodel::ClassModel& classModel() const { return model_; }
  std::optional<std::string_view> loss() const override {
    return termmodel::LossName(model_.loss());
  }

 private:
  // Under the lock.
  double Predicted(std::string_view text) {
    model_.Score(text, scratch_);
    // scratch_ holds a single row, so the prediction is element 0, an index that classes() turns
    // into the class's value.
    return model_.classes()[evaluation::PredictedClasses(scratch_, model_.classCount())[0]];
  }

  std::mutex mutex_;  // Score reuses the model's scratch row
  termmodel::ClassModel model_;
  std::optional<termmodel::ClassFitReport> report_;
  std::vector<double> trainingScores_;
  std::vector<double> trainingClasses_;
  std::vector<double> scratch_;
};

}  // namespace

const termmodel::ClassModel* ClassModelOf(const Model& model) {
  // ClassesModel is local to this file, so the cast succeeds just for models made by
  // MakeClassesModel.
  const auto* classes = dynamic_cast<const ClassesModel*>(&model);
  return classes == nullptr ? nullptr : &classes->classModel();
}

void ClassProbabilities(Model& model, std::span<const std::string_view> texts,
                        std::span<double> out) {
  const termmodel::ClassModel* classes = ClassModelOf(model);
  fatal::Check(classes != nullptr, "ClassProbabilities: a model of one score has no classes");
  model.ScoreClasses(texts, out);
  const std::size_t k = classes->classes().size();
  // ScoreClasses has checked that out holds k values per text, so each row below is in range. The
  // row is both input and output, which needs no second buffer.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::span<double> row = out.subspan(i * k, k);
    classes->Probabilities(row, row);
  }
}

std::unique_ptr<Model> MakeClassesModel(termmodel::ClassModel model,
                                        modelfile::Provenance provenance,
                                        std::optional<termmodel::ClassFitReport> report,
                                        std::vector<double> trainingScores) {
  return std::make_unique<ClassesModel>(std::move(model), std::move(provenance), std::move(report),
                                        std::move(trainingScores));
}

}  // namespace models

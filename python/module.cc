// The extension module result_classifier._core: the tool's tokeniser, scorer
// and fitter for Python, the bindings alone. How a text, a path, a label or an
// option becomes what the C++ code takes is in python/texts and
// python/fit_arguments, the exceptions in python/errors; the model is
// models::Model (both/models), the one Model of every face. A batch of texts
// is gathered under the interpreter's lock and scored, or fitted to, in one
// C++ call without it.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "both/models/classes_model.h"
#include "both/models/model.h"
#include "python/cluster_bindings.h"
#include "python/errors.h"
#include "python/fit_arguments.h"
#include "python/signature_types.h"
#include "python/texts.h"
#include "termmodel/model/class_fit.h"
#include "termmodel/model/explain.h"
#include "termmodel/model/fit_options.h"
#include "termmodel/model/term_model.h"

#ifndef TRC_VERSION
// Fallback for a build that defines no TRC_VERSION of its own; the module's __version__ attribute
// takes whichever value stands.
#define TRC_VERSION "0.0.0"
#endif

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using pymodule::Raise;
using ModelPtr = std::shared_ptr<models::Model>;

// The training file named in a model fitted from Python.
constexpr const char* kPythonTrainingFile = "<python>";

// Loads in three steps: the path is turned into bytes under the interpreter's lock, the file is
// read without it, and a failure is raised once the lock is held again. The model is handed over
// as a ModelPtr, the holder type the Python class is registered with.
ModelPtr LoadModel(const pymodule::PathArgument& pathArgument) {
  const std::string path = pymodule::PathBytes(pathArgument.handle());
  // Declared outside the block so that the result outlives it: the block ends by taking the lock
  // back, and raising a Python exception needs that lock.
  errors::Expected<std::unique_ptr<models::Model>> loaded;
  {
    // Until this object is destroyed the thread may not touch any Python object, so the call below
    // works on a std::string and not on the path argument.
    py::gil_scoped_release unlocked;
    loaded = models::Load(path);
  }
  if (!loaded) Raise(loaded.error());
  return ModelPtr(std::move(*loaded));
}

// Declared ahead, like ScoreClasses, because Probabilities is built on both and stands before
// them.
py::array_t<double> Score(models::Model& model, const pymodule::TextsArgument& texts);

pymodule::ArrayValue ScoreClasses(models::Model& model, const pymodule::TextsArgument& texts);

// P(label 1) of every text, from its score (Score's, bit for bit); for a
// model of classes, a row per text of each class's probability.
py::array_t<double> Probabilities(models::Model& model, const pymodule::TextsArgument& texts) {
  // A non-empty class list selects the matrix form, and also guarantees that k below is at least
  // 1, without which the loop's step of k would never advance.
  if (!model.classes().empty()) {
    // Takes over the one reference that ScoreClasses returns inside its wrapper, without a copy.
    // No type check is made here; the cast holds because ScoreClasses always builds a float64
    // array.
    auto out =
        py::reinterpret_steal<py::array_t<double>>(ScoreClasses(model, texts).object.release());
    const std::size_t k = model.classes().size();
    const std::span<double> all(out.mutable_data(), static_cast<std::size_t>(out.size()));
    const termmodel::ClassModel* classes = models::ClassModelOf(model);
    // Walks the flat buffer a row at a time: with k = 3 and 2 texts, size() is 6 and the rows
    // start at 0 and 3. No texts means no iterations.
    for (std::size_t i = 0; i < all.size(); i += k) {
      // The same row is both input and output, so the scores are overwritten by the probabilities
      // and no second array is needed.
      classes->Probabilities(all.subspan(i, k), all.subspan(i, k));
    }
    return out;
  }
  // Tested before any text is gathered or scored, so a model without probabilities is refused at
  // once. It is also what allows the optional returned by Probability to be dereferenced below
  // without a check.
  if (!model.HasProbabilities()) {
    pymodule::Raise(pymodule::ModuleErrors().data,
                    "the model " + std::string(models::kNoProbabilities));
  }
  py::array_t<double> out = Score(model, texts);
  double* p = out.mutable_data();
  // Replaces each score in the array that Score has just created, which nobody else holds yet.
  for (py::ssize_t i = 0; i < out.size(); ++i) p[i] = *model.Probability(p[i]);
  return out;
}

// Gathers the texts and allocates the result under the interpreter's lock, scores block by block
// without it, then reports a text that could not be encoded. The scores are written straight into
// the array's memory.
py::array_t<double> Score(models::Model& model, const pymodule::TextsArgument& texts) {
  const pymodule::TextBatch batch = pymodule::GatherTexts(texts.handle());
  py::array_t<double> scores(static_cast<py::ssize_t>(batch.texts.size()));
  // A plain view of the array's memory, taken while the lock is held, so that the scoring below
  // can write results without going through a Python object.
  const std::span<double> out(scores.mutable_data(), batch.texts.size());
  // Index of a text that cannot be given as UTF-8, empty when all could. It is carried out of the
  // unlocked block because the exception can be raised only under the lock.
  std::optional<std::size_t> bad;
  {
    py::gil_scoped_release unlocked;
    bad = pymodule::InUtf8Blocks(batch.texts,
                                 [&](std::size_t first, std::span<const std::string_view> views) {
                                   // Each block writes to its own slice: a block whose first text
                                   // is number 100 and which holds 50 views fills out[100] to
                                   // out[149]. The index must be that of the whole batch, not of
                                   // the block.
                                   model.ScoreAll(views, out.subspan(first, views.size()));
                                 });
  }
  // Some slots of the array may not have been written when a text is bad, so the exception must
  // come before the array is returned.
  if (bad) pymodule::RaiseEncodeError(batch, *bad);
  return scores;
}

// A model of classes' scores of `texts`: a row per text, a column per class.
pymodule::ArrayValue ScoreClasses(models::Model& model, const pymodule::TextsArgument& texts) {
  // The number of columns. Zero marks a model of one score, which is refused on the next line
  // before the texts are looked at.
  const std::size_t k = model.classes().size();
  if (k == 0) Raise(errors::Error{errors::Kind::kData, "the model scores one value, not classes"});
  const pymodule::TextBatch batch = pymodule::GatherTexts(texts.handle());
  // The shape is texts by classes, laid out row after row, so the scores of text i start at i * k
  // in the flat buffer. An empty batch gives an array of 0 rows that still has k columns.
  py::array_t<double> scores(
      {static_cast<py::ssize_t>(batch.texts.size()), static_cast<py::ssize_t>(k)});
  const std::span<double> out(scores.mutable_data(), batch.texts.size() * k);
  std::optional<std::size_t> bad;
  {
    py::gil_scoped_release unlocked;
    bad = pymodule::InUtf8Blocks(
        batch.texts, [&](std::size_t first, std::span<const std::string_view> views) {
          // Both the offset and the length are scaled by k, since a text takes k slots here: with
          // k = 3, a block of 50 texts starting at text 100 fills slots 300 to 449.
          model.ScoreClasses(views, out.subspan(first * k, views.size() * k));
        });
  }
  if (bad) pymodule::RaiseEncodeError(batch, *bad);
  return {std::move(scores)};
}

// Serves both the module's tokens function, which passes a null model and gets the words training
// counts, and Model.tokens, which passes itself and gets the words that model counts.
pymodule::WordsValue TokensOf(const models::Model* model, const pymodule::TextArgument& text) {
  const std::string bytes = pymodule::OneText(text.handle());
  // Collected as C++ strings because the tokenising runs without the interpreter's lock; the
  // Python list is made from them after it is taken back.
  std::vector<std::string> words;
  {
    py::gil_scoped_release unlocked;
    words = model == nullptr ? models::Tokens(bytes) : models::Tokens(*model, bytes);
  }
  return {pymodule::WordList(words)};
}

// Checks run from cheap to costly: the options alone, then the number of weights, then the labels
// against the options, and last the UTF-8 conversion and the fit without the lock. Everything the
// fit reads has been copied out of Python objects or gathered into the batch by then.
ModelPtr FitModel(const pymodule::TextsArgument& texts, const pymodule::LabelsArgument& labels,
                  const pymodule::BoolArgument& normalise, const pymodule::NgramsArgument& ngrams,
                  const pymodule::ComponentsArgument& components,
                  const pymodule::LambdaArgument& lambda, const pymodule::LossArgument& loss,
                  const pymodule::OptionalBoolArgument& classes,
                  const pymodule::OptionalWeightsArgument& sampleWeight,
                  const pymodule::ClassWeightArgument& classWeight) {
  termmodel::FitOptions options = pymodule::FitOptionsOf(
      normalise.handle(), ngrams.handle(), components.handle(), lambda.handle(), loss.handle());
  options.classes = pymodule::ClassModeOf(classes.handle());
  options.weights = pymodule::WeightsOf(sampleWeight.handle());
  options.classWeight = pymodule::ClassWeightOf(classWeight.handle());
  // Done before the texts and labels are converted, so that a bad option fails without the work of
  // gathering a large batch.
  if (auto checked = termmodel::CheckFitOptions(options, termmodel::kPythonNames); !checked) {
    pymodule::Raise(pymodule::ModuleErrors().data, checked.error());
  }
  const pymodule::TextBatch batch = pymodule::GatherTexts(texts.handle());
  const std::vector<double> values = pymodule::LabelsOf(labels.handle());
  // Weights are compared with the labels, not with the texts: 3 weights for 4 labels are refused
  // here. An empty vector stands for no weights and skips the comparison.
  if (!options.weights.empty() && options.weights.size() != values.size()) {
    pymodule::Raise(
        pymodule::ModuleErrors().data,
        "sample_weight must be one number per label: " + std::to_string(options.weights.size()) +
            " weights for " + std::to_string(values.size()) + " labels");
  }
  // This check depends on the label values as well as the options, so it has to wait until the
  // labels are converted.
  if (auto checked = termmodel::ChooseClassesForLoss(values, options, termmodel::kPythonNames);
      !checked) {
    pymodule::Raise(pymodule::ModuleErrors().data, checked.error());
  }
  // The unlocked block has two ways to fail: a text that is not encodable sets bad, and a failed
  // fit leaves its error in fitted. Both are kept here until the lock is held again.
  std::optional<std::size_t> bad;
  errors::Expected<std::unique_ptr<models::Model>> fitted;
  {
    py::gil_scoped_release unlocked;
    // Yields either the converted texts or the index of the one that failed; the batch itself
    // stays alive, since the encode error below is built from it.
    auto utf8 = pymodule::TextsAsUtf8(batch.texts);
    if (!utf8) {
      bad = utf8.error();
    } else {
      // The converted texts are moved in, so the fit owns them and no second copy is kept here
      // during the fit.
      fitted = models::Fit(std::move(*utf8), values, options, kPythonTrainingFile);
    }
  }
  // Must be tested before fitted: when a text is bad the fit never ran, and fitted still holds its
  // initial value, which says nothing about a result.
  if (bad) pymodule::RaiseEncodeError(batch, *bad);
  if (!fitted) Raise(fitted.error());
  return ModelPtr(std::move(*fitted));
}

// The optional strings arrive as C++ values already converted from Python, so the whole save,
// including its file work, can run without the interpreter's lock.
void SaveModel(const models::Model& model, const pymodule::PathArgument& pathArgument,
               std::optional<std::string> trainingFile,
               std::optional<std::string> trainingFileSha256) {
  const std::string path = pymodule::PathBytes(pathArgument.handle());
  errors::Expected<void> saved;
  {
    py::gil_scoped_release unlocked;
    saved = models::Save(model, path, trainingFile, trainingFileSha256);
  }
  if (!saved) Raise(saved.error());
}

// Tests whether a value is present, not whether it is non-zero, so a figure of 0.0 reaches Python
// as 0.0 and not as None.
py::object Optional(const std::optional<double>& value) {
  return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// What the fit reported, as a dict; "text" holds the command's report lines.
pymodule::ReportValue ReportOf(const models::Model& model) {
  // A null report means that the model has none, and Python sees None. For a model of classes this
  // general report is still the base of the dict, and the class report is laid over it further
  // down.
  const termmodel::FitReport* r = model.report();
  if (r == nullptr) return {py::none()};
  const std::string text = model.classReport() ? termmodel::FormatClassReport(*model.classReport())
                                               : termmodel::FormatReport(*r);
  py::list curve;
  // One dict per penalty tried on the curve; r2 and auc are None at a point where the fit has no
  // such figure.
  for (const ridge::CurvePoint& p : r->curve) {
    curve.append(py::dict("lambda"_a = p.lambda, "mse"_a = p.mse, "r2"_a = Optional(p.r2),
                          "auc"_a = Optional(p.auc)));
  }
  py::dict report("documents"_a = r->documents, "words"_a = r->words, "pairs"_a = r->pairs,
                  "distinct_pairs"_a = r->distinctPairs, "nonzeros"_a = r->nonZeros,
                  "ngrams"_a = r->ngrams, "ngrams_chosen"_a = r->ngramsChosen,
                  "normalise"_a = r->normalise, "components"_a = r->components,
                  "lambda"_a = r->lambda, "lambda_chosen"_a = r->lambdaChosen, "folds"_a = r->folds,
                  "curve"_a = curve, "chosen"_a = r->chosen, "train_r2"_a = Optional(r->trainR2),
                  "train_auc"_a = Optional(r->trainAuc), "cv_r2"_a = Optional(r->cvR2),
                  "cv_auc"_a = Optional(r->cvAuc), "iterations"_a = r->iterations,
                  "notes"_a = r->notes,
                  "seconds"_a = py::dict("features"_a = r->featureSeconds,
                                         "lambda"_a = r->lambdaSeconds, "fit"_a = r->fitSeconds),
                  "text"_a = text);
  // For a model of one score this value stands; for a model of classes it is replaced below, along
  // with curve, chosen and iterations.
  report["loss"] = std::string(termmodel::LossName(r->loss));
  // A model of classes: its classes, and its curve and figures by accuracy in
  // place of the one score's.
  if (const termmodel::ClassFitReport* c = model.classReport()) {
    // The points of this curve have other keys than those above: accuracy and macro_f1 take the
    // place of r2 and auc, while lambda and mse stay.
    py::list classCurve;
    for (const ridge::ClassCurvePoint& p : c->curve) {
      classCurve.append(py::dict("lambda"_a = p.lambda, "accuracy"_a = p.accuracy,
                                 "macro_f1"_a = p.macroF1, "mse"_a = p.mse));
    }
    // From here on, assignments to existing keys overwrite the general report's values and the
    // others add keys that only a model of classes has. Keys not named here, such as documents and
    // train_r2, keep what the general report gave.
    report["loss"] = std::string(termmodel::LossName(c->loss));
    report["classes"] = c->classes;
    report["curve"] = classCurve;
    report["chosen"] = c->chosen;
    report["train_accuracy"] = Optional(c->trainAccuracy);
    report["cv_accuracy"] = Optional(c->cvAccuracy);
    report["cv_macro_f1"] = Optional(c->cvMacroF1);
    report["temperature"] = Optional(c->temperature);
    report["iterations"] = c->mostIterations;
  }
  return {report};
}

// With no owner object passed, the numpy array copies the values. It therefore stays valid after
// the model is gone, and writing to it from Python leaves the model unchanged.
pymodule::ArrayValue DoubleArray(const std::vector<double>& values) {
  return {py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data())};
}

pymodule::LabelsValue LabelsOf(const models::Model& model) {
  // Borrowed from the model for the length of the call; the dict holds its own Python numbers.
  const auto& l = model.provenance().labels;
  return {py::dict("count"_a = l.count, "mean"_a = l.mean, "majority"_a = l.majority,
                   "largest_abs"_a = l.largestAbs)};
}

// Components are shown when the model has a value for them, and 0 counts as one: a terms model on
// all terms reads "<result_classifier.Model kind='terms' vocabulary_size=1200 components=0
// documents=50>".
std::string Repr(const models::Model& model) {
  std::string text = "<result_classifier.Model kind='" + std::string(model.kind()) +
                     "' vocabulary_size=" + std::to_string(model.vocabularySize());
  if (const auto k = model.components()) text += " components=" + std::to_string(*k);
  return text + " documents=" + std::to_string(model.provenance().documents) + ">";
}

// A model pickles as its model file (a fitted model's report and training
// scores are left behind).
py::tuple PickledState(const models::Model& model) {
  // Making the bytes can be long for a large model, so it runs without the lock. The model's own
  // provenance is passed, so the pickle keeps what the model says it was made from.
  errors::Expected<std::string> bytes;
  {
    py::gil_scoped_release unlocked;
    bytes = model.FileBytes(model.provenance());
  }
  if (!bytes) Raise(bytes.error());
  // The state is a tuple of exactly one bytes object, the shape that Unpickled insists on; the two
  // must change together.
  return py::make_tuple(py::bytes(*bytes));
}

ModelPtr Unpickled(const py::tuple& state) {
  // The explicit bytes check is needed because the string cast below would accept a str too. The
  // size is tested first, so state[0] is not read from an empty tuple.
  if (state.size() != 1 || !PyBytes_Check(state[0].ptr())) {
    pymodule::RaiseTypeError("a pickled result_classifier.Model holds the bytes of its file");
  }
  // Copied out of the Python object while the lock is held, then moved into the loader, which
  // parses it without the lock.
  std::string bytes = state[0].cast<std::string>();
  errors::Expected<std::unique_ptr<models::Model>> model;
  {
    py::gil_scoped_release unlocked;
    // There is no path here, so this text is the name the loader is given for its source.
    model = models::LoadModelFile(std::move(bytes), "the pickled model");
  }
  if (!model) Raise(model.error());
  return ModelPtr(std::move(*model));
}

}  // namespace

// Runs once at import. The order matters in one place: the fit defaults must exist before fit is
// defined, because its signature takes the default values at that moment.
PYBIND11_MODULE(_core, m) {
  m.doc() =
      "The result_classifier tool's tokeniser, scorer and fitter (see the package's docstring).";
  m.attr("__version__") = TRC_VERSION;
  pymodule::AddErrors(m);

  using models::Model;
  // The second template argument makes shared_ptr the holder, so LoadModel, FitModel and Unpickled
  // must all return a ModelPtr.
  py::class_<Model, ModelPtr>(m, "Model",
                              "A trained model: load(path) or fit(texts, labels) gives one.")
      .def("score", &Score, py::arg("texts"),
           "The scores of a sequence of texts (str or bytes), one float64 each, bit for bit as "
           "`result_classifier score --model` gives them.")
      .def("score_classes", &ScoreClasses, py::arg("texts"),
           "A model of classes' scores of a sequence of texts: a float64 array of a row per text "
           "and a column per class (in the order of classes), bit for bit as `result_classifier "
           "score --model` prints them. DataError for a model of one score.")
      .def_property_readonly(
          "classes",
          [](const Model& model) {
            // A view into the model, good only during this call; the array built from it is a
            // copy, as no owner is named for the memory.
            const std::span<const double> c = model.classes();
            return pymodule::OptionalArrayValue{
                c.empty() ? py::object(py::none())
                          : py::object(
                                py::array_t<double>(static_cast<py::ssize_t>(c.size()), c.data()))};
          },
          "numpy.ndarray[numpy.float64] | None: The class values of a model of classes, "
          "ascending; None for a model of one score. A model of classes' score() gives each "
          "text's predicted class.")
      .def("probabilities", &Probabilities, py::arg("texts"),
           "P(label 1) of a sequence of texts, one float64 each, as `result_classifier score "
           "--model M --probability` gives it: the logistic loss's sigmoid of the score, or a "
           "least-squares 0/1 model's Platt sigmoid; for a model of classes, a row per text of "
           "each class's probability (a column per class, in the order of classes), summing to "
           "1. DataError for a model without probabilities.")
      .def_property_readonly(
          "loss",
          [](const Model& model) -> std::optional<std::string> {
            // The view is copied into a string before it goes to Python, and a missing loss
            // becomes None.
            const auto loss = model.loss();
            if (!loss) return std::nullopt;
            return std::string(*loss);
          },
          "str | None: The loss a terms model was fitted with, \"squared\" or \"logistic\"; None "
          "for the \"lsi\" kind.")
      .def(
          "tokens",
          [](const Model& model, const pymodule::TextArgument& text) {
            return TokensOf(&model, text);
          },
          py::arg("text"), "The words of text this model counts, in text order.")
      .def(
          "explain",
          [](const Model& model, const pymodule::TextArgument& text, std::size_t top,
             std::optional<double> classValue) {
            // The argument is turned into bytes first, since Explain runs without the lock and
            // cannot read a Python object.
            const std::string bytes = pymodule::OneText(text.handle());
            // Built before class_ is looked at, so a model that cannot be explained is reported as
            // such even when class_ is wrong as well.
            auto explainer = models::ExplainerOf(model, "this model");
            if (!explainer) Raise(explainer.error());
            // Left empty when class_ is None, in which case the explainer itself settles which
            // class is explained and reports it in e.explained.
            std::optional<int> forClass;
            if (classValue) {
              auto index = models::ClassIndexOf(model, *classValue, "this model");
              if (!index) {
                // Puts the Python argument's name in front, so the user can tell which argument
                // was refused.
                index.error().message = "class_: " + index.error().message;
                Raise(index.error());
              }
              forClass = *index;
            }
            // Filled in by Explain without the lock and turned into Python objects afterwards.
            termmodel::Explanation e;
            {
              py::gil_scoped_release unlocked;
              explainer->Explain(bytes, top, e, forClass);
            }
            py::list terms;
            std::string term;
            // The terms that raise the score come first, then those that lower it, joined into one
            // list; the sign of a contribution is what tells the two groups apart.
            for (const auto* side : {&e.up, &e.down}) {
              for (const termmodel::TermContribution& c : *side) {
                // One buffer serves all terms. AppendTerm adds to the end of it, so without this
                // clearing each name would also contain the ones before it.
                term.clear();
                explainer->vocabulary().AppendTerm(c.term, term);
                terms.append(
                    py::make_tuple(py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                                       term.data(), static_cast<Py_ssize_t>(term.size()), nullptr)),
                                   c.contribution));
              }
            }
            // A negative index means that no class was explained, as for a model of one score, and
            // gives a pair. Otherwise it is a position in classes: with classes 1, 2 and 5, an
            // index of 2 puts 5.0 in third place.
            if (e.explained < 0) return pymodule::ExplanationValue{py::make_tuple(terms, e.bias)};
            return pymodule::ExplanationValue{
                py::make_tuple(terms, e.bias, model.classes()[e.explained])};
          },
          py::arg("text"), py::arg("top") = termmodel::kDefaultTop, py::arg("class_") = py::none(),
          "Why the model scores text (str or bytes) as it does: (terms, bias), terms the list of "
          "(term, contribution) of the top terms that add most to the score, largest first, then "
          "of the top that take most from it, most negative first. A contribution is the term's "
          "weight times its feature value, as the score sums them; the bias and the "
          "contributions of all the text's terms add up to the score. A model of classes "
          "explains one class's score, the predicted class's or class_'s (one of classes), and "
          "gives (terms, bias, class), class the value of the class explained. A model of kind "
          "lsi (from export) raises DataError, and so does class_ with a model of one score or "
          "a value that is not one of its classes.")
      .def_property_readonly(
          "kind", [](const Model& model) { return std::string(model.kind()); },
          "str: The model file's kind: \"lsi\" (written by `export`) or \"terms\" (`train`, fit).")
      .def_property_readonly("vocabulary_size", &Model::vocabularySize,
                             "int: The number of terms the model counts (words and word pairs).")
      .def_property_readonly(
          "components", [](const Model& model) { return model.components(); },
          "int | None: The number of LSI components (0 for a terms model that weighs every term).")
      .def_property_readonly(
          "lambda_", [](const Model& model) { return model.lambda(); },
          "float | None: The penalty the model was fitted with; None where the file does not "
          "record it (the "
          "\"lsi\" kind).")
      .def_property_readonly(
          "ngrams", [](const Model& model) { return model.ngrams(); },
          "int | None: 1 for words alone, 2 for words and word pairs; None for the \"lsi\" kind.")
      .def_property_readonly(
          "normalise", [](const Model& model) { return model.normalise(); },
          "bool | None: Whether each text's vector is scaled to unit length; None for the \"lsi\" "
          "kind.")
      .def_property_readonly(
          "parameters", [](const Model& model) { return DoubleArray(model.parameters()); },
          "numpy.ndarray[numpy.float64]: The model's weights (θ, or a weight per term), bias "
          "first, as a new float64 array.")
      .def_property_readonly(
          "report", &ReportOf,
          "dict[str, Any] | None: What fit reported, as a dict (its \"text\" is the report as the "
          "command prints it); None for a model loaded from a file.")
      .def_property_readonly(
          "training_scores",
          [](const Model& model) {
            // Null when the model was not fitted in this process, which becomes None. Otherwise
            // DoubleArray makes a copy, and its object is rewrapped because this property has a
            // different signature type.
            const std::vector<double>* scores = model.trainingScores();
            return pymodule::OptionalArrayValue{scores == nullptr ? py::object(py::none())
                                                                  : DoubleArray(*scores).object};
          },
          "numpy.ndarray[numpy.float64] | None: The training texts' scores as the fit computed "
          "them; None for a loaded model.")
      .def("save", &SaveModel, py::arg("path"), py::kw_only(),
           py::arg("training_file") = py::none(), py::arg("training_file_sha256") = py::none(),
           "Writes the model file, replacing path as a whole. training_file and its "
           "training_file_sha256 (64 lower-case hex digits, or empty) replace what the model "
           "says it was made from.")
      .def_property_readonly(
          "documents", [](const Model& model) { return model.provenance().documents; },
          "int: The number of training texts.")
      .def_property_readonly(
          "training_file", [](const Model& model) { return model.provenance().trainingFile; },
          "str: The training file the model was made from (\"<python>\" for a model fitted here).")
      .def_property_readonly(
          "training_file_sha256",
          [](const Model& model) { return model.provenance().trainingFileSha256; },
          "str: The SHA-256 of the training file, 64 hex digits, or empty where there was no file.")
      .def_property_readonly(
          "labels", &LabelsOf,
          "dict[str, float]: The training labels' count, mean, majority and largest absolute "
          "value, as a dict.")
      .def("__repr__", &Repr, "The model's kind, vocabulary size, components and documents.")
      .def(py::pickle(&PickledState, &Unpickled));

  m.def("load", &LoadModel, py::arg("path"),
        "The model in a file written by `result_classifier export` or `train`, or by Model.save.");
  // The null model selects the training word list, with no restriction to a vocabulary.
  m.def(
      "tokens", [](const pymodule::TextArgument& text) { return TokensOf(nullptr, text); },
      py::arg("text"), "The words of text that training counts (stop words left out), in order.");

  // fit's defaults are FitOptionTexts', the command line's.
  const py::dict defaults = pymodule::FitDefaults();
  // The same values serve the attribute and fit's signature. Assigning another value to a key of
  // this dict later does not change fit, whose defaults were taken when it was defined.
  m.attr("_fit_defaults") = defaults;
  // Everything after labels must be given by keyword. The argument wrappers accept any object,
  // defaults and None included, so all values pass through the same conversions in FitModel, which
  // is where a wrong type is noticed.
  m.def("fit", &FitModel, py::arg("texts"), py::arg("labels"), py::kw_only(),
        py::arg("normalise") = defaults["normalise"], py::arg("ngrams") = defaults["ngrams"],
        py::arg("components") = defaults["components"], py::arg("lambda_") = defaults["lambda_"],
        py::arg("loss") = defaults["loss"], py::arg("classes") = py::none(),
        py::arg("sample_weight") = py::none(), py::arg("class_weight") = py::none(),
        "A terms model fitted to texts and labels (one float each), as `result_classifier train` "
        "fits it with the same options: normalise (--normalise / --no-normalise), ngrams 1, 2 or "
        "\"auto\" (--ngrams), components K or None for all terms (--components), lambda_ a "
        "number above 0 or \"auto\" (--lambda), loss \"squared\", \"logistic\" or \"auto\" "
        "(--loss; the last two for labels that are all 0 or 1), classes True, False or None for "
        "the labels' own rule (--classes / --no-classes), sample_weight None or one number above "
        "0 per text (the weight of its document in the fit, as --weight-field gives it), "
        "class_weight None or \"balanced\" (--class-weight: for 0/1 labels and classes, each "
        "document of class c weighs n/(k·n_c); the two multiply).");
  pymodule::RegisterCluster(m);
}

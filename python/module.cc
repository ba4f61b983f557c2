// The extension module result_classifier._core: the tool's tokeniser and
// scorer for Python. Texts are str (read as UTF-8; characters that
// surrogateescape stands for become their bytes again) or bytes (read as
// they are, as the command reads the bytes of a CSV field). A batch of texts
// is gathered under the interpreter's lock and scored, or fitted to, in one
// C++ call without it. Errors carry the command's own text:
// result_classifier.FileError (an OSError) when a file cannot be read or
// written, result_classifier.DataError (a ValueError) for a bad model file,
// label, corpus or option, both under result_classifier.Error.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/textarena/text_arena.h"
#include "base/unicode/utf8.h"
#include "both/models/model.h"
#include "termmodel/model/fit_options.h"
#include "termmodel/model/term_model.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

struct Errors {
  py::object base;  // result_classifier.Error
  py::object file;  // FileError(Error, OSError)
  py::object data;  // DataError(Error, ValueError)
};

Errors& ModuleErrors() {
  static Errors* errors = new Errors();  // lives as long as the interpreter
  return *errors;
}

// Raises `type` with `message`; bytes of a path that are not UTF-8 are kept
// by surrogateescape.
[[noreturn]] void Raise(const py::object& type, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                        "surrogateescape");
  if (text != nullptr) {
    PyErr_SetObject(type.ptr(), text);
    Py_DECREF(text);
  }
  throw py::error_already_set();
}

// The one mapping of an error's kind to Python: FileError for a file that
// cannot be read or written, MemoryError at a limit of the machine,
// DataError for everything else.
[[noreturn]] void Raise(const errors::Error& error) {
  const Errors& types = ModuleErrors();
  switch (error.kind) {
    case errors::Kind::kFile:
      Raise(types.file, error.message);
    case errors::Kind::kResources:
      Raise(py::reinterpret_borrow<py::object>(PyExc_MemoryError), error.message);
    default:
      Raise(types.data, error.message);
  }
}

// The training file named in a model fitted from Python.
constexpr const char* kPythonTrainingFile = "<python>";

[[noreturn]] void RaiseTypeError(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw py::error_already_set();
}

// A text as the interpreter holds it: bytes to read in place (bytes, a str
// of ASCII), or the code points of any other str, 1, 2 or 4 bytes each, to be
// turned into UTF-8 without the interpreter's lock (no UTF-8 copy is left
// cached in the str).
struct Text {
  const void* data = nullptr;
  std::size_t length = 0;
  int kind = 0;  // 0: bytes; else PyUnicode_1BYTE_KIND, _2BYTE_ or _4BYTE_
};

// The text `item`; `keep` takes whatever must outlive it besides `item`.
Text TextOf(PyObject* item, std::vector<py::object>& keep, const std::string& what) {
  if (PyUnicode_Check(item)) {
    if (PyUnicode_READY(item) != 0) throw py::error_already_set();
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(item));
    if (PyUnicode_IS_ASCII(item)) return {PyUnicode_DATA(item), length, 0};
    return {PyUnicode_DATA(item), length, static_cast<int>(PyUnicode_KIND(item))};
  }
  if (!PyBytes_Check(item)) {
    if (!PyByteArray_Check(item) && !PyMemoryView_Check(item)) {
      RaiseTypeError(what + " is " + Py_TYPE(item)->tp_name + ", not str or bytes");
    }
    PyObject* copy = PyBytes_FromObject(item);  // a mutable buffer is copied
    if (copy == nullptr) throw py::error_already_set();
    keep.push_back(py::reinterpret_steal<py::object>(copy));
    item = copy;
  }
  return {PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)), 0};
}

// Appends the UTF-8 of the code points of `text` to `out`, as Python's
// str.encode("utf-8", "surrogateescape") does: U+DC80..U+DCFF stand for the
// bytes 0x80..0xFF. False on any other surrogate, which has no UTF-8.
bool AppendStrUtf8(const Text& text, std::string& out) {
  for (std::size_t i = 0; i < text.length; ++i) {
    const uint32_t c = text.kind == PyUnicode_1BYTE_KIND ? static_cast<const uint8_t*>(text.data)[i]
                       : text.kind == PyUnicode_2BYTE_KIND
                           ? static_cast<const uint16_t*>(text.data)[i]
                           : static_cast<const uint32_t*>(text.data)[i];
    if (c >= 0xD800 && c < 0xE000) {
      if (c < 0xDC80 || c > 0xDCFF) return false;
      out += static_cast<char>(c - 0xDC00);
    } else {
      unicode::AppendUtf8(out, c);
    }
  }
  return true;
}

// Raises the error Python gives for the str `item` that AppendStrUtf8 refused.
[[noreturn]] void RaiseEncodeError(PyObject* item) {
  PyObject* encoded = PyUnicode_AsEncodedString(item, "utf-8", "surrogateescape");
  Py_XDECREF(encoded);
  if (encoded != nullptr) RaiseTypeError("a text could not be encoded");  // not reached
  throw py::error_already_set();
}

// A batch of texts that stay put while the interpreter's lock is released:
// the items are held in a tuple of their own, so the caller's list may
// change meanwhile.
struct TextBatch {
  py::tuple items;
  std::vector<py::object> keep;
  std::vector<Text> texts;
};

TextBatch GatherTexts(py::handle texts) {
  if (PyUnicode_Check(texts.ptr()) || PyBytes_Check(texts.ptr())) {
    RaiseTypeError("expected a sequence of texts, got one text: pass [text]");
  }
  TextBatch batch;
  PyObject* items = PySequence_Tuple(texts.ptr());
  if (items == nullptr) {
    PyErr_Clear();
    RaiseTypeError(std::string("expected a sequence of texts, got ") +
                   Py_TYPE(texts.ptr())->tp_name);
  }
  batch.items = py::reinterpret_steal<py::tuple>(items);
  const Py_ssize_t n = PyTuple_GET_SIZE(items);
  batch.texts.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    batch.texts.push_back(
        TextOf(PyTuple_GET_ITEM(items, i), batch.keep, "text " + std::to_string(i)));
  }
  return batch;
}

// Scores `texts` into `out` a block at a time, the code points of a block's
// str turned into UTF-8 in one buffer. Returns the index of a text that has
// no UTF-8, after which nothing more is scored.
std::optional<std::size_t> ScoreInBlocks(models::Model& model, std::span<const Text> texts,
                                         std::span<double> out) {
  constexpr std::size_t kBlock = 4096;
  std::string buffer;
  std::vector<std::size_t> ends;  // where each text's UTF-8 ends in buffer
  std::vector<std::string_view> views;
  for (std::size_t first = 0; first < texts.size(); first += kBlock) {
    const std::size_t n = std::min(kBlock, texts.size() - first);
    buffer.clear();
    ends.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const Text& text = texts[first + i];
      if (text.kind != 0 && !AppendStrUtf8(text, buffer)) return first + i;
      ends.push_back(buffer.size());
    }
    views.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const Text& text = texts[first + i];
      const std::size_t start = i == 0 ? 0 : ends[i - 1];
      views.push_back(text.kind == 0
                          ? std::string_view(static_cast<const char*>(text.data), text.length)
                          : std::string_view(buffer).substr(start, ends[i] - start));
    }
    model.ScoreAll(views, out.subspan(first, n));
  }
  return std::nullopt;
}

// The UTF-8 of one text, for tokens.
std::string OneText(py::handle text) {
  std::vector<py::object> keep;
  const Text t = TextOf(text.ptr(), keep, "the text");
  if (t.kind == 0) return std::string(static_cast<const char*>(t.data), t.length);
  std::string utf8;
  if (!AppendStrUtf8(t, utf8)) RaiseEncodeError(text.ptr());
  return utf8;
}

py::list WordList(const std::vector<std::string>& words) {
  py::list list(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    list[i] = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(words[i].data(), static_cast<Py_ssize_t>(words[i].size()), nullptr));
  }
  return list;
}

using ModelPtr = std::shared_ptr<models::Model>;

// A str, bytes or os.PathLike path, as the file system's bytes.
std::string PathBytes(py::handle path) {
  PyObject* fs = PyOS_FSPath(path.ptr());
  if (fs == nullptr) throw py::error_already_set();
  auto owned = py::reinterpret_steal<py::object>(fs);
  if (PyUnicode_Check(fs)) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(fs);
    if (encoded == nullptr) throw py::error_already_set();
    owned = py::reinterpret_steal<py::object>(encoded);
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(owned.ptr(), &data, &size) != 0) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

ModelPtr LoadModel(py::handle pathArgument) {
  const std::string path = PathBytes(pathArgument);
  errors::Expected<std::unique_ptr<models::Model>> loaded;
  {
    py::gil_scoped_release unlocked;
    loaded = models::Load(path);
  }
  if (!loaded) Raise(loaded.error());
  return ModelPtr(std::move(*loaded));
}

py::array_t<double> Score(models::Model& model, py::handle texts) {
  TextBatch batch = GatherTexts(texts);
  py::array_t<double> scores(static_cast<py::ssize_t>(batch.texts.size()));
  std::optional<std::size_t> bad;
  {
    py::gil_scoped_release unlocked;
    bad = ScoreInBlocks(model, batch.texts,
                        std::span<double>(scores.mutable_data(), batch.texts.size()));
  }
  if (bad) RaiseEncodeError(PyTuple_GET_ITEM(batch.items.ptr(), static_cast<Py_ssize_t>(*bad)));
  return scores;
}

// The UTF-8 of every text of `batch`, as ScoreInBlocks reads them, in one
// arena. Returns the index of a text that has no UTF-8 instead.
std::expected<textarena::Arena, std::size_t> TextsAsUtf8(std::span<const Text> texts) {
  textarena::Arena out;
  std::string utf8;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Text& text = texts[i];
    if (text.kind == 0) {
      out.Add(std::string_view(static_cast<const char*>(text.data), text.length));
      continue;
    }
    utf8.clear();
    if (!AppendStrUtf8(text, utf8)) return std::unexpected(i);
    out.Add(utf8);
  }
  return out;
}

bool IsBool(py::handle value) {
  const std::string_view type = Py_TYPE(value.ptr())->tp_name;
  return PyBool_Check(value.ptr()) || type == "numpy.bool_" || type == "numpy.bool";
}

// A whole number that is not a bool (int or a numpy integer), clamped to
// int64's range.
std::optional<int64_t> WholeNumber(py::handle value) {
  if (IsBool(value) || !PyIndex_Check(value.ptr())) return std::nullopt;
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) throw py::error_already_set();
  const auto owned = py::reinterpret_steal<py::object>(index);
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index, &overflow);
  if (overflow != 0) {
    return overflow > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(n);
}

std::string ReprOf(py::handle value) { return py::cast<std::string>(py::str(value)); }

// FitOptions from fit's keyword arguments, as `result_classifier train` maps
// its options: every other field keeps FitOptions' default.
termmodel::FitOptions FitOptionsOf(py::handle normalise, py::handle ngrams, py::handle components,
                                   py::handle lambda) {
  const Errors& errors = ModuleErrors();
  termmodel::FitOptions options;
  if (!IsBool(normalise)) {
    RaiseTypeError(std::string("normalise must be True or False, not ") +
                   Py_TYPE(normalise.ptr())->tp_name);
  }
  options.normalise = PyObject_IsTrue(normalise.ptr()) == 1;

  // Type errors are Python's own; every value is then checked by the same
  // rules, in the same words, as the command line's.
  const termmodel::FitOptionNames& names = termmodel::kPythonNames;
  const auto check = [&](const auto& value) {
    if (!value) Raise(errors.data, value.error());
    return *value;
  };
  if (const auto n = WholeNumber(ngrams)) {
    options.ngrams = *n == 1 || *n == 2 ? static_cast<int>(*n) : -1;
    if (options.ngrams < 0) Raise(errors.data, termmodel::NgramsRule(names.ngrams, ReprOf(ngrams)));
  } else if (PyUnicode_Check(ngrams.ptr())) {
    options.ngrams = check(termmodel::NgramsFromText(py::cast<std::string>(ngrams), names.ngrams));
  } else {
    RaiseTypeError(std::string("ngrams must be 1, 2 or \"auto\", not ") +
                   Py_TYPE(ngrams.ptr())->tp_name);
  }

  if (!components.is_none()) {
    const auto k = WholeNumber(components);
    if (!k) {
      RaiseTypeError(std::string("components must be a whole number or None, not ") +
                     Py_TYPE(components.ptr())->tp_name);
    }
    if (*k < 1) Raise(errors.data, termmodel::ComponentsRule(names.components, ReprOf(components)));
    options.components = *k;
  }

  if (PyUnicode_Check(lambda.ptr())) {
    options.lambda = check(termmodel::LambdaFromText(py::cast<std::string>(lambda), names.lambda));
  } else if (!lambda.is_none()) {
    if (IsBool(lambda) || !PyNumber_Check(lambda.ptr()) || PyComplex_Check(lambda.ptr())) {
      RaiseTypeError(std::string("lambda_ must be a number or \"auto\", not ") +
                     Py_TYPE(lambda.ptr())->tp_name);
    }
    const double l = PyFloat_AsDouble(lambda.ptr());
    if (l == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    options.lambda = l;
  }
  if (const auto checked = termmodel::CheckFitOptions(options, names); !checked) {
    Raise(errors.data, checked.error());
  }
  return options;
}

// The labels as float64, one dimension.
std::vector<double> LabelsOf(py::handle labels) {
  py::object numpy = py::module_::import("numpy");
  py::object array = numpy.attr("ascontiguousarray")(labels, "dtype"_a = "float64");
  const auto values = py::reinterpret_borrow<py::array_t<double>>(array);
  if (values.ndim() != 1) {
    Raise(ModuleErrors().data, "labels must be one number per text, not an array of " +
                                   std::to_string(values.ndim()) + " dimensions");
  }
  return std::vector<double>(values.data(), values.data() + values.size());
}

// fit's classes: None to let the labels decide, True or False.
termmodel::ClassMode ClassModeOf(py::handle classes) {
  if (classes.is_none()) return termmodel::ClassMode::kAuto;
  if (!IsBool(classes)) {
    RaiseTypeError(std::string("classes must be True, False or None, not ") +
                   Py_TYPE(classes.ptr())->tp_name);
  }
  return PyObject_IsTrue(classes.ptr()) == 1 ? termmodel::ClassMode::kClasses
                                             : termmodel::ClassMode::kValues;
}

// A model of classes' scores of `texts`: one row per text, one column per
// class.
py::array_t<double> ScoreClasses(models::Model& model, py::handle texts) {
  const std::size_t k = model.classes().size();
  if (k == 0) Raise(ModuleErrors().data, "the model scores one value, not classes");
  TextBatch batch = GatherTexts(texts);
  const std::size_t n = batch.texts.size();
  py::array_t<double> scores({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(k)});
  std::optional<std::size_t> bad;
  {
    py::gil_scoped_release unlocked;
    auto utf8 = TextsAsUtf8(batch.texts);
    if (!utf8) {
      bad = utf8.error();
    } else {
      std::vector<std::string_view> views;
      for (std::size_t i = 0; i < utf8->size(); ++i) views.push_back((*utf8)[i]);
      model.ScoreClasses(views, std::span<double>(scores.mutable_data(), n * k));
    }
  }
  if (bad) RaiseEncodeError(PyTuple_GET_ITEM(batch.items.ptr(), static_cast<Py_ssize_t>(*bad)));
  return scores;
}

ModelPtr FitModel(py::handle texts, py::handle labels, py::handle normalise, py::handle ngrams,
                  py::handle components, py::handle lambda, py::handle classes) {
  termmodel::FitOptions options = FitOptionsOf(normalise, ngrams, components, lambda);
  options.classes = ClassModeOf(classes);
  TextBatch batch = GatherTexts(texts);
  const std::vector<double> values = LabelsOf(labels);
  std::optional<std::size_t> bad;
  errors::Expected<std::unique_ptr<models::Model>> fitted;
  {
    py::gil_scoped_release unlocked;
    auto utf8 = TextsAsUtf8(batch.texts);
    if (!utf8) {
      bad = utf8.error();
    } else {
      fitted = models::Fit(std::move(*utf8), values, options, kPythonTrainingFile);
    }
  }
  if (bad) RaiseEncodeError(PyTuple_GET_ITEM(batch.items.ptr(), static_cast<Py_ssize_t>(*bad)));
  if (!fitted) Raise(fitted.error());
  return ModelPtr(std::move(*fitted));
}

void SaveModel(const models::Model& model, py::handle pathArgument,
               std::optional<std::string> trainingFile,
               std::optional<std::string> trainingFileSha256) {
  const std::string path = PathBytes(pathArgument);
  errors::Expected<void> saved;
  {
    py::gil_scoped_release unlocked;
    saved = models::Save(model, path, trainingFile, trainingFileSha256);
  }
  if (!saved) Raise(saved.error());
}

py::object Optional(const std::optional<double>& value) {
  return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// What the fit reported, as a dict; "text" holds the command's report lines.
py::object ReportOf(const models::Model& model) {
  const termmodel::FitReport* r = model.report();
  if (r == nullptr) return py::none();
  const std::string text = model.classReport() ? termmodel::FormatClassReport(*model.classReport())
                                               : termmodel::FormatReport(*r);
  py::list curve;
  for (const ridge::CurvePoint& p : r->curve) {
    curve.append(py::dict("lambda"_a = p.lambda, "mse"_a = p.mse, "r2"_a = Optional(p.r2),
                          "auc"_a = Optional(p.auc)));
  }
  return py::dict("documents"_a = r->documents, "words"_a = r->words, "pairs"_a = r->pairs,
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
}

py::object DoubleArray(const std::vector<double>& values) {
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

std::string Repr(const models::Model& model) {
  std::string text = "<result_classifier.Model kind='" + std::string(model.kind()) +
                     "' vocabulary_size=" + std::to_string(model.vocabularySize());
  if (const auto k = model.components()) text += " components=" + std::to_string(*k);
  return text + " documents=" + std::to_string(model.provenance().documents) + ">";
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The result_classifier tool's tokeniser and scorer (see the package's docstring).";

  Errors& errors = ModuleErrors();
  auto newError = [](const char* name, const char* doc, py::object bases) {
    PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(type);
  };
  errors.base =
      newError("result_classifier.Error", "Every error the tool reports, with its own message.",
               py::reinterpret_borrow<py::object>(PyExc_Exception));
  errors.file = newError("result_classifier.FileError", "A file that cannot be read or written.",
                         py::make_tuple(errors.base, py::handle(PyExc_OSError)));
  errors.data = newError("result_classifier.DataError",
                         "Input the tool refuses: a bad model file, label or corpus.",
                         py::make_tuple(errors.base, py::handle(PyExc_ValueError)));
  m.attr("Error") = errors.base;
  m.attr("FileError") = errors.file;
  m.attr("DataError") = errors.data;

  py::class_<models::Model, ModelPtr>(
      m, "Model", "A trained model: load(path) or fit(texts, labels) gives one.")
      .def("score", &Score, py::arg("texts"),
           "The scores of a sequence of texts (str or bytes), as a float64 array, "
           "bit for bit as `result_classifier score --model` gives them.")
      .def(
          "tokens",
          [](const models::Model& model, py::handle text) {
            const std::string bytes = OneText(text);
            std::vector<std::string> words;
            {
              py::gil_scoped_release unlocked;
              words = models::Tokens(model, bytes);
            }
            return WordList(words);
          },
          py::arg("text"), "The words of text this model counts, in text order.")
      .def("score_classes", &ScoreClasses, py::arg("texts"),
           "A model of classes' scores of a sequence of texts: a float64 array of one row per "
           "text and one column per class (in the order of Model.classes), bit for bit as "
           "`result_classifier score --model` gives them. DataError for a model of one score.")
      .def_property_readonly(
          "classes",
          [](const models::Model& model) -> py::object {
            const std::span<const double> c = model.classes();
            if (c.empty()) return py::none();
            return py::array_t<double>(static_cast<py::ssize_t>(c.size()), c.data());
          },
          "The class values of a model of classes, ascending (float64 array); None for a model "
          "of one score, whose score() is that score. A model of classes' score() gives each "
          "text's predicted class.")
      .def_property_readonly("kind", [](const models::Model& model) { return model.kind(); })
      .def_property_readonly("vocabulary_size", &models::Model::vocabularySize)
      .def_property_readonly("components",
                             [](const models::Model& model) { return model.components(); })
      .def_property_readonly("lambda_", [](const models::Model& model) { return model.lambda(); })
      .def_property_readonly("ngrams", [](const models::Model& model) { return model.ngrams(); })
      .def_property_readonly("normalise",
                             [](const models::Model& model) { return model.normalise(); })
      .def_property_readonly(
          "parameters", [](const models::Model& model) { return DoubleArray(model.parameters()); })
      .def_property_readonly("report", &ReportOf,
                             "What fit reported (None for a model loaded from a file).")
      .def_property_readonly(
          "training_scores",
          [](const models::Model& model) {
            const std::vector<double>* scores = model.trainingScores();
            return scores == nullptr ? py::object(py::none()) : DoubleArray(*scores);
          },
          "The training texts' scores as the fit computed them (None for a loaded model).")
      .def("save", &SaveModel, py::arg("path"), py::kw_only(),
           py::arg("training_file") = py::none(), py::arg("training_file_sha256") = py::none(),
           "Writes the model file, replacing path as a whole. training_file and its "
           "training_file_sha256 replace what the model says it was made from.")
      .def_property_readonly(
          "documents", [](const models::Model& model) { return model.provenance().documents; })
      .def_property_readonly(
          "training_file",
          [](const models::Model& model) { return model.provenance().trainingFile; })
      .def_property_readonly(
          "training_file_sha256",
          [](const models::Model& model) { return model.provenance().trainingFileSha256; })
      .def_property_readonly("labels",
                             [](const models::Model& model) {
                               const auto& l = model.provenance().labels;
                               py::dict d;
                               d["count"] = l.count;
                               d["mean"] = l.mean;
                               d["majority"] = l.majority;
                               d["largest_abs"] = l.largestAbs;
                               return d;
                             })
      .def("__repr__", &Repr)
      .def(py::pickle(
          // A model pickles as its model file (a fitted model's report and
          // training scores are left behind).
          [](const models::Model& model) {
            errors::Expected<std::string> bytes;
            {
              py::gil_scoped_release unlocked;
              bytes = model.FileBytes(model.provenance());
            }
            if (!bytes) Raise(bytes.error());
            return py::make_tuple(py::bytes(*bytes));
          },
          [](const py::tuple& state) {
            if (state.size() != 1 || !PyBytes_Check(state[0].ptr())) {
              RaiseTypeError("a pickled result_classifier.Model holds the bytes of its file");
            }
            std::string bytes = state[0].cast<std::string>();
            errors::Expected<std::unique_ptr<models::Model>> model;
            {
              py::gil_scoped_release unlocked;
              model = models::LoadModelFile(std::move(bytes), "the pickled model");
            }
            if (!model) Raise(model.error());
            return ModelPtr(std::move(*model));
          }));

  m.def("load", &LoadModel, py::arg("path"),
        "The model in a file written by `result_classifier export` or `train`, or by Model.save.");
  m.def(
      "tokens",
      [](py::handle text) {
        const std::string bytes = OneText(text);
        std::vector<std::string> words;
        {
          py::gil_scoped_release unlocked;
          words = models::Tokens(bytes);
        }
        return WordList(words);
      },
      py::arg("text"), "The words of text that training counts (stop words left out), in order.");
  m.def("fit", &FitModel, py::arg("texts"), py::arg("labels"), py::kw_only(),
        py::arg("normalise") = true, py::arg("ngrams") = "auto", py::arg("components") = py::none(),
        py::arg("lambda_") = "auto", py::arg("classes") = py::none(),
        "A terms model fitted to texts and labels (one float each), as `result_classifier train` "
        "fits it with the same options: normalise (--normalise / --no-normalise), ngrams 1, 2 or "
        "\"auto\" (--ngrams), components K or None for all terms (--components), lambda_ a "
        "number above 0 or \"auto\" (--lambda), classes True, False or None for the labels' "
        "choice (--classes / --no-classes).");
}

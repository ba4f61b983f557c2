// The extension module result_classifier._core: the tool's tokeniser and
// scorer for Python. Texts are str (read as UTF-8; characters that
// surrogateescape stands for become their bytes again) or bytes (read as
// they are, as the command reads the bytes of a CSV field). A batch of texts
// is gathered under the interpreter's lock and scored in one C++ call
// without it. Errors carry the command's own text: result_classifier.FileError
// (an OSError) when a file cannot be read, result_classifier.DataError (a
// ValueError) for a bad model file, both under result_classifier.Error.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/model.h"

namespace py = pybind11;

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

[[noreturn]] void RaiseTypeError(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw py::error_already_set();
}

// The bytes of the text `item`, viewed in place; `keep` takes whatever must
// outlive the view besides `item` itself.
std::string_view TextBytes(PyObject* item, std::vector<py::object>& keep, const char* what) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyUnicode_Check(item)) {
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
    if (utf8 != nullptr) return {utf8, static_cast<std::size_t>(size)};
    PyErr_Clear();  // lone surrogates: those from surrogateescape are bytes
    PyObject* encoded = PyUnicode_AsEncodedString(item, "utf-8", "surrogateescape");
    if (encoded == nullptr) throw py::error_already_set();
    keep.push_back(py::reinterpret_steal<py::object>(encoded));
    item = encoded;
  } else if (!PyBytes_Check(item)) {
    if (!PyByteArray_Check(item) && !PyMemoryView_Check(item)) {
      RaiseTypeError(std::string(what) + " is " + Py_TYPE(item)->tp_name + ", not str or bytes");
    }
    PyObject* copy = PyBytes_FromObject(item);  // a mutable buffer is copied
    if (copy == nullptr) throw py::error_already_set();
    keep.push_back(py::reinterpret_steal<py::object>(copy));
    item = copy;
  }
  if (PyBytes_AsStringAndSize(item, &data, &size) != 0) throw py::error_already_set();
  return {data, static_cast<std::size_t>(size)};
}

// A batch of texts whose bytes stay put while the interpreter's lock is
// released: the items are held in a tuple of their own, so the caller's list
// may change meanwhile.
struct TextBatch {
  py::tuple items;
  std::vector<py::object> keep;
  std::vector<std::string_view> views;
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
  batch.views.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    const std::string what = "text " + std::to_string(i);
    batch.views.push_back(TextBytes(PyTuple_GET_ITEM(items, i), batch.keep, what.c_str()));
  }
  return batch;
}

std::string_view OneText(py::handle text, std::vector<py::object>& keep) {
  return TextBytes(text.ptr(), keep, "the text");
}

py::list WordList(const std::vector<std::string>& words) {
  py::list list(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    list[i] = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(words[i].data(), static_cast<Py_ssize_t>(words[i].size()), nullptr));
  }
  return list;
}

using ModelPtr = std::shared_ptr<pymodule::Model>;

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
  std::expected<std::unique_ptr<pymodule::Model>, pymodule::LoadError> loaded;
  {
    py::gil_scoped_release unlocked;
    loaded = pymodule::Load(path);
  }
  if (!loaded) {
    const Errors& errors = ModuleErrors();
    Raise(loaded.error().unreadable ? errors.file : errors.data, loaded.error().message);
  }
  return ModelPtr(std::move(*loaded));
}

py::array_t<double> Score(pymodule::Model& model, py::handle texts) {
  TextBatch batch = GatherTexts(texts);
  py::array_t<double> scores(static_cast<py::ssize_t>(batch.views.size()));
  double* out = scores.mutable_data();
  {
    py::gil_scoped_release unlocked;
    model.ScoreAll(batch.views, std::span<double>(out, batch.views.size()));
  }
  return scores;
}

std::string Repr(const pymodule::Model& model) {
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

  py::class_<pymodule::Model, ModelPtr>(m, "Model",
                                        "A trained model: load(path) gives one, fit will too.")
      .def("score", &Score, py::arg("texts"),
           "The scores of a sequence of texts (str or bytes), as a float64 array, "
           "bit for bit as `result_classifier score --model` gives them.")
      .def(
          "tokens",
          [](const pymodule::Model& model, py::handle text) {
            std::vector<py::object> keep;
            const std::string_view bytes = OneText(text, keep);
            std::vector<std::string> words;
            {
              py::gil_scoped_release unlocked;
              words = pymodule::Tokens(model, bytes);
            }
            return WordList(words);
          },
          py::arg("text"), "The words of text this model counts, in text order.")
      .def_property_readonly("kind", [](const pymodule::Model& model) { return model.kind(); })
      .def_property_readonly("vocabulary_size", &pymodule::Model::vocabularySize)
      .def_property_readonly("components",
                             [](const pymodule::Model& model) { return model.components(); })
      .def_property_readonly("lambda_", [](const pymodule::Model& model) { return model.lambda(); })
      .def_property_readonly("parameters",
                             [](const pymodule::Model& model) {
                               const auto& p = model.parameters();
                               return py::array_t<double>(static_cast<py::ssize_t>(p.size()),
                                                          p.data());
                             })
      .def_property_readonly(
          "documents", [](const pymodule::Model& model) { return model.provenance().documents; })
      .def_property_readonly(
          "training_file",
          [](const pymodule::Model& model) { return model.provenance().trainingFile; })
      .def_property_readonly(
          "training_file_sha256",
          [](const pymodule::Model& model) { return model.provenance().trainingFileSha256; })
      .def_property_readonly("labels",
                             [](const pymodule::Model& model) {
                               const auto& l = model.provenance().labels;
                               py::dict d;
                               d["count"] = l.count;
                               d["mean"] = l.mean;
                               d["majority"] = l.majority;
                               d["largest_abs"] = l.largestAbs;
                               return d;
                             })
      .def("__repr__", &Repr);

  m.def("load", &LoadModel, py::arg("path"),
        "The model in a file written by `result_classifier export`.");
  m.def(
      "tokens",
      [](py::handle text) {
        std::vector<py::object> keep;
        const std::string_view bytes = OneText(text, keep);
        std::vector<std::string> words;
        {
          py::gil_scoped_release unlocked;
          words = pymodule::Tokens(bytes);
        }
        return WordList(words);
      },
      py::arg("text"), "The words of text that training counts (stop words left out), in order.");
  m.def(
      "fit",
      [](py::handle /*texts*/, py::handle /*labels*/, py::kwargs /*options*/) -> ModelPtr {
        PyErr_SetString(PyExc_NotImplementedError, "fitting arrives with result_classifier train");
        throw py::error_already_set();
      },
      py::arg("texts"), py::arg("labels"),
      "A model fitted to texts and labels, with the options of `result_classifier train`.");
}

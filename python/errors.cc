/*
 * Creates the module's exception types once and turns C++ failures into Python exceptions.
 * AddErrors fills the one shared set that ModuleErrors hands out for reading, so it has to run
 * before anything raises FileError or DataError. Raising means setting Python's error indicator
 * and then throwing py::error_already_set, which pybind11 carries back to the interpreter.
 */
#include "python/errors.h"

#include <Python.h>

namespace pymodule {
namespace {

Errors& MutableErrors() {
  static Errors* errors = new Errors();  // never destroyed: the types outlive every module
  return *errors;
}

// `bases` may be one class or a tuple of them. PyErr_NewExceptionWithDoc returns a new reference,
// so the object steals it rather than adding another.
py::object NewError(const char* name, const char* doc, const py::object& bases) {
  PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), nullptr);
  if (type == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(type);
}

}  // namespace

const Errors& ModuleErrors() { return MutableErrors(); }

void AddErrors(py::module_& module) {
  Errors& errors = MutableErrors();
  // The base has to exist first, because the other two types name it in their tuples of bases.
  errors.base =
      NewError("result_classifier.Error", "Every error the tool reports, with its own message.",
               py::reinterpret_borrow<py::object>(PyExc_Exception));
  errors.file = NewError("result_classifier.FileError", "A file that cannot be read or written.",
                         py::make_tuple(errors.base, py::handle(PyExc_OSError)));
  errors.data = NewError("result_classifier.DataError",
                         "Input the tool refuses: a bad model file, label, corpus or option.",
                         py::make_tuple(errors.base, py::handle(PyExc_ValueError)));
  module.attr("Error") = errors.base;
  module.attr("FileError") = errors.file;
  module.attr("DataError") = errors.data;
}

void Raise(const py::object& type, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                        "surrogateescape");
  // A failed decode has already set a Python error of its own, and the throw below then carries
  // that one.
  if (text != nullptr) {
    PyErr_SetObject(type.ptr(), text);
    // PyErr_SetObject took its own reference, so ours is released.
    Py_DECREF(text);
  }
  throw py::error_already_set();
}

void Raise(const errors::Error& error) {
  const Errors& types = ModuleErrors();
  // The cases need no break, since Raise never returns.
  switch (error.kind) {
    case errors::Kind::kFile:
      Raise(types.file, error.message);
    case errors::Kind::kResources:
      Raise(py::reinterpret_borrow<py::object>(PyExc_MemoryError), error.message);
    default:
      Raise(types.data, error.message);
  }
}

void RaiseTypeError(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw py::error_already_set();
}

}  // namespace pymodule

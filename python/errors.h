// python/errors: the exceptions of the extension module and how a C++ error
// becomes one. result_classifier.Error is the base of every error the tool
// reports with its own message; FileError (an OSError) is a file that cannot
// be read or written, DataError (a ValueError) input the tool refuses: a bad
// model file, label, corpus or option; a limit of the machine raises
// MemoryError. Arguments of the wrong type raise Python's own TypeError.
#ifndef TRC_PYTHON_ERRORS_H_
#define TRC_PYTHON_ERRORS_H_

#include <pybind11/pybind11.h>

#include <string>

#include "base/errors/error.h"

namespace pymodule {

namespace py = pybind11;

struct Errors {
  py::object base;  // result_classifier.Error
  py::object file;  // FileError(Error, OSError)
  py::object data;  // DataError(Error, ValueError)
};

// The module's exception types, made by AddErrors (they live as long as the
// interpreter).
const Errors& ModuleErrors();

// Makes the three exception types and adds them to `module` as Error,
// FileError and DataError.
void AddErrors(py::module_& module);

// Raises `type` with `message`; bytes of a path that are not UTF-8 are kept
// by surrogateescape.
[[noreturn]] void Raise(const py::object& type, const std::string& message);
[[noreturn]] void RaiseTypeError(const std::string& message);

// The one mapping of an error's kind to Python: FileError for a file that
// cannot be read or written, MemoryError at a limit of the machine,
// DataError for everything else.
[[noreturn]] void Raise(const errors::Error& error);

}  // namespace pymodule

#endif  // TRC_PYTHON_ERRORS_H_

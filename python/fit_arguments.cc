/*
 * Turns the Python values given to fit into C++ options, weights, class settings and labels. The
 * option converters check the Python type first and raise TypeError for one they do not take;
 * texts and whole numbers then go as text to the termmodel parsers, whose refusals Checked raises
 * as DataError. Weights and labels go through numpy into a vector of doubles that no longer
 * depends on the Python object. Nothing is kept between calls, but all of it uses the Python API,
 * so the caller has to hold the GIL.
 */
#include "python/fit_arguments.h"

#include <Python.h>
#include <pybind11/numpy.h>

#include <string>
#include <string_view>

#include "python/errors.h"

namespace pymodule {
namespace {

using namespace pybind11::literals;

// A Python bool is also an int, so without this test True would pass as the number 1. numpy's bool
// does not derive from Python's and is recognised by its type name, which has two spellings.
bool IsBool(py::handle value) {
  const std::string_view type = Py_TYPE(value.ptr())->tp_name;
  return PyBool_Check(value.ptr()) || type == "numpy.bool_" || type == "numpy.bool";
}

// Whether `value` is a whole number that is not a bool (an int or a numpy
// integer).
bool IsWholeNumber(py::handle value) { return !IsBool(value) && PyIndex_Check(value.ptr()); }

// The decimal digits of the whole number `value`, as the command line would
// spell it.
std::string DigitsOf(py::handle value) {
  // PyNumber_Index makes a plain int of a numpy integer first, so numpy's 2 and Python's 2 both
  // come out as "2".
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) throw py::error_already_set();
  return py::cast<std::string>(py::str(py::reinterpret_steal<py::object>(index)));
}

// Unwraps a parser's result or raises its message as DataError, so the callers need no error path
// of their own.
template <class T>
T Checked(std::expected<T, std::string> value) {
  if (!value) Raise(ModuleErrors().data, value.error());
  return std::move(*value);
}

[[noreturn]] void RaiseWrongType(std::string_view name, std::string_view what, py::handle value) {
  RaiseTypeError(std::string(name) + " must be " + std::string(what) + ", not " +
                 Py_TYPE(value.ptr())->tp_name);
}

}  // namespace

termmodel::FitOptions FitOptionsOf(py::handle normalise, py::handle ngrams, py::handle components,
                                   py::handle lambda, py::handle loss) {
  const termmodel::FitOptionNames& names = termmodel::kPythonNames;
  termmodel::FitOptions options;
  if (!IsBool(normalise)) RaiseWrongType("normalise", "True or False", normalise);
  options.normalise = PyObject_IsTrue(normalise.ptr()) == 1;

  // A whole number is read as its digits, a str as it is: the text a
  // command line would give.
  if (IsWholeNumber(ngrams)) {
    options.ngrams = Checked(termmodel::NgramsFromText(DigitsOf(ngrams), names.ngrams));
  } else if (PyUnicode_Check(ngrams.ptr())) {
    options.ngrams =
        Checked(termmodel::NgramsFromText(py::cast<std::string>(ngrams), names.ngrams));
  } else {
    RaiseWrongType(names.ngrams, "1, 2 or \"auto\"", ngrams);
  }

  // None leaves the field at FitOptions' own default, as it does for lambda below.
  if (!components.is_none()) {
    if (!IsWholeNumber(components))
      RaiseWrongType(names.components, "a whole number or None", components);
    options.components =
        Checked(termmodel::ComponentsFromText(DigitsOf(components), names.components));
  }

  if (PyUnicode_Check(lambda.ptr())) {
    options.lambda =
        Checked(termmodel::LambdaFromText(py::cast<std::string>(lambda), names.lambda));
  } else if (!lambda.is_none()) {
    // Bools and complex numbers pass PyNumber_Check, so they have to be excluded separately.
    if (IsBool(lambda) || !PyNumber_Check(lambda.ptr()) || PyComplex_Check(lambda.ptr())) {
      RaiseWrongType(names.lambda, "a number or \"auto\"", lambda);
    }
    const double l = PyFloat_AsDouble(lambda.ptr());
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 can also be the number given; only a
    // pending Python error tells the two apart.
    if (l == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    options.lambda = l;
  }
  if (!PyUnicode_Check(loss.ptr())) {
    RaiseWrongType(names.loss, "\"squared\", \"logistic\" or \"auto\"", loss);
  }
  options.loss = Checked(termmodel::LossFromText(py::cast<std::string>(loss), names.loss));
  // Comes last because it takes the options as a whole. A lambda given as a number has been
  // through no termmodel check before this one. The weights are not in the options yet.
  if (const auto checked = termmodel::CheckFitOptions(options, names); !checked) {
    Raise(ModuleErrors().data, checked.error());
  }
  return options;
}

std::vector<double> WeightsOf(py::handle weights) {
  if (weights.is_none()) return {};
  py::object numpy = py::module_::import("numpy");
  // The result is contiguous float64 with at least one dimension; the unchecked borrow and the
  // pointer range below rely on that. A single number becomes an array of one, while a 2 by 3
  // array has ndim 2 and is refused. Values numpy cannot convert raise numpy's own error.
  py::object array = numpy.attr("ascontiguousarray")(weights, "dtype"_a = "float64");
  const auto values = py::reinterpret_borrow<py::array_t<double>>(array);
  if (values.ndim() != 1) {
    Raise(ModuleErrors().data, std::string(termmodel::kPythonNames.weights) +
                                   " must be one number per text, not an array of " +
                                   std::to_string(values.ndim()) + " dimensions");
  }
  return std::vector<double>(values.data(), values.data() + values.size());
}

termmodel::ClassWeight ClassWeightOf(py::handle classWeight) {
  const std::string_view name = termmodel::kPythonNames.classWeight;
  if (classWeight.is_none()) return termmodel::ClassWeight::kNone;
  if (!PyUnicode_Check(classWeight.ptr()))
    RaiseWrongType(name, "None or \"balanced\"", classWeight);
  return Checked(termmodel::ClassWeightFromText(py::cast<std::string>(classWeight), name));
}

termmodel::ClassMode ClassModeOf(py::handle classes) {
  if (classes.is_none()) return termmodel::ClassMode::kAuto;
  if (!IsBool(classes)) RaiseWrongType("classes", "True, False or None", classes);
  return PyObject_IsTrue(classes.ptr()) == 1 ? termmodel::ClassMode::kClasses
                                             : termmodel::ClassMode::kValues;
}

py::dict FitDefaults() {
  const termmodel::FitOptionTexts defaults;
  const termmodel::FitOptionNames& names = termmodel::kPythonNames;
  py::dict out;
  out["normalise"] = defaults.normalise;
  out[py::str(std::string(names.ngrams))] = defaults.ngrams;
  // The default is held as text: an empty one becomes None, and digits such as "50" would become
  // the int 50.
  out[py::str(std::string(names.components))] =
      defaults.components.empty() ? py::object(py::none())
                                  : py::object(py::int_(py::str(defaults.components)));
  out[py::str(std::string(names.lambda))] = defaults.lambda;
  out[py::str(std::string(names.loss))] = defaults.loss;
  out[py::str(std::string(names.weights))] = py::none();
  out[py::str(std::string(names.classWeight))] = py::none();
  return out;
}

std::vector<double> LabelsOf(py::handle labels) {
  py::object numpy = py::module_::import("numpy");
  // Converts as WeightsOf does, so the list [1, 0, 1] gives 1.0, 0.0, 1.0. The number of labels is
  // not compared with the number of texts here.
  py::object array = numpy.attr("ascontiguousarray")(labels, "dtype"_a = "float64");
  const auto values = py::reinterpret_borrow<py::array_t<double>>(array);
  if (values.ndim() != 1) {
    Raise(ModuleErrors().data, "labels must be one number per text, not an array of " +
                                   std::to_string(values.ndim()) + " dimensions");
  }
  return std::vector<double>(values.data(), values.data() + values.size());
}

}  // namespace pymodule

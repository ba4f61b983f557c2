// python/fit_arguments: fit's keyword arguments and labels as the C++ fit
// takes them. Python decides only the types it accepts (an int or "auto"
// for ngrams, a number or "auto" for lambda_, ...); every value is then
// read and checked by termmodel/fit_options, the parser and the rules of
// `result_classifier train`, so a value means what it means there and a
// refusal reads the same, with the Python spelling of the option. The
// defaults are FitOptionTexts' own.
#ifndef TRC_PYTHON_FIT_ARGUMENTS_H_
#define TRC_PYTHON_FIT_ARGUMENTS_H_

#include <pybind11/pybind11.h>

#include <vector>

#include "termmodel/model/fit_options.h"

namespace pymodule {

namespace py = pybind11;

// FitOptions from fit's keyword arguments: every other field keeps
// FitOptions' default. TypeError for a value of a type fit does not take,
// DataError for a value the rules refuse.
termmodel::FitOptions FitOptionsOf(py::handle normalise, py::handle ngrams, py::handle components,
                                   py::handle lambda, py::handle loss);

// fit's sample_weight (None: every text weighs 1; else one float per text,
// checked by CheckFitOptions once they are in the options) and class_weight
// (None or "none": none; "balanced"). TypeError for another type.
std::vector<double> WeightsOf(py::handle weights);
termmodel::ClassWeight ClassWeightOf(py::handle classWeight);

// fit's classes: None lets the labels decide (kAuto), True is --classes,
// False --no-classes. TypeError for anything else.
termmodel::ClassMode ClassModeOf(py::handle classes);

// Each keyword argument's default, as Python values: {"normalise": True,
// "ngrams": "auto", "components": None, "lambda_": "auto", "loss":
// "squared", "sample_weight": None, "class_weight": None} as
// FitOptionTexts gives them.
py::dict FitDefaults();

// The labels as float64, one dimension (DataError for more).
std::vector<double> LabelsOf(py::handle labels);

}  // namespace pymodule

#endif  // TRC_PYTHON_FIT_ARGUMENTS_H_

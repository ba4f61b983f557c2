// python/signature_types: objects the bindings take or give as they are,
// under the Python type help() and the stubs name. pybind11 names a
// py::handle or py::object argument "handle" or "object"; wrapped in one of
// these, the signature reads "texts: Sequence[str | bytes]" and the
// function still checks the value itself, with its own messages.
#ifndef TRC_PYTHON_SIGNATURE_TYPES_H_
#define TRC_PYTHON_SIGNATURE_TYPES_H_

#include <pybind11/pybind11.h>

namespace pymodule {

namespace py = pybind11;

template <class Tag>
struct Typed {
  py::object object;
  py::handle handle() const { return object; }
};

}  // namespace pymodule

// TRC_PY_SIGNATURE_TYPE(Name, "python type"): pymodule::Name, any object
// named so in signatures.
#define TRC_PY_SIGNATURE_TYPE(Name, text)                                           \
  namespace pymodule {                                                              \
  struct Name##Tag {};                                                              \
  using Name = Typed<Name##Tag>;                                                    \
  }                                                                                 \
  namespace pybind11::detail {                                                      \
  template <>                                                                       \
  struct type_caster<pymodule::Name> {                                              \
    PYBIND11_TYPE_CASTER(pymodule::Name, const_name(text));                         \
    bool load(handle source, bool) {                                                \
      value.object = reinterpret_borrow<object>(source);                            \
      return true;                                                                  \
    }                                                                               \
    static handle cast(const pymodule::Name& source, return_value_policy, handle) { \
      return source.object.inc_ref();                                               \
    }                                                                               \
  };                                                                                \
  }

TRC_PY_SIGNATURE_TYPE(TextsArgument, "Sequence[str | bytes]")
TRC_PY_SIGNATURE_TYPE(TextArgument, "str | bytes")
TRC_PY_SIGNATURE_TYPE(PathArgument, "str | bytes | os.PathLike")
TRC_PY_SIGNATURE_TYPE(LabelsArgument, "numpy.typing.ArrayLike")
TRC_PY_SIGNATURE_TYPE(BoolArgument, "bool")
TRC_PY_SIGNATURE_TYPE(NgramsArgument, "int | str")
TRC_PY_SIGNATURE_TYPE(ComponentsArgument, "int | None")
TRC_PY_SIGNATURE_TYPE(LambdaArgument, "float | str")
TRC_PY_SIGNATURE_TYPE(OptionalBoolArgument, "bool | None")
TRC_PY_SIGNATURE_TYPE(LossArgument, "str")
TRC_PY_SIGNATURE_TYPE(OptionalWeightsArgument, "numpy.typing.ArrayLike | None")
TRC_PY_SIGNATURE_TYPE(ClassWeightArgument, "str | None")
TRC_PY_SIGNATURE_TYPE(WordsValue, "list[str]")
TRC_PY_SIGNATURE_TYPE(ReportValue, "dict[str, Any] | None")
TRC_PY_SIGNATURE_TYPE(LabelsValue, "dict[str, float]")
TRC_PY_SIGNATURE_TYPE(ArrayValue, "numpy.ndarray[numpy.float64]")
TRC_PY_SIGNATURE_TYPE(OptionalArrayValue, "numpy.ndarray[numpy.float64] | None")
TRC_PY_SIGNATURE_TYPE(ExplanationValue,
                      "tuple[list[tuple[str, float]], float] | tuple[list[tuple[str, float]], "
                      "float, float]")

#endif  // TRC_PYTHON_SIGNATURE_TYPES_H_

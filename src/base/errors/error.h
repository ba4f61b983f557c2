// errors: the one error value that crosses module boundaries in the
// companion and the Python package: what went wrong, as a kind, and the
// message that says so. A library returns it; only a face (a command's
// main, the Python binding) decides what is fatal and how it is shown, and
// every face maps a kind the same way: a command ends with exit status 2
// and its message, the Python binding raises the kind's exception class
// (FileError for kFile, MemoryError for kResources, ValueError otherwise).
//
// The trainer keeps its own error values (training::StageError,
// lsi::PipelineError): its endings are fixed, and Kind's names follow them.
#ifndef TRC_ERRORS_ERROR_H_
#define TRC_ERRORS_ERROR_H_

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace errors {

enum class Kind {
  kFile,           // a file operation failed: open, read, write, sync, rename
  kData,           // input that cannot be used: a training file, a label, a model file
  kUsage,          // options or arguments that do not fit together
  kFactorisation,  // the factorisation did not converge
  kDiverged,       // a fit that did not settle
  kResources,      // out of memory, or a thread that could not start
};

struct Error {
  Kind kind = Kind::kData;
  std::string message;
};

template <typename T>
using Expected = std::expected<T, Error>;

// The message alone, as a test's failure shows it.
inline std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.message;
}

inline std::unexpected<Error> Fail(Kind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace errors

#endif  // TRC_ERRORS_ERROR_H_

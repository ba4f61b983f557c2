// matrix/check: how the matrix types report a programming error (an index
// outside a matrix, mismatched shapes): the process ends at once, as every
// fatal error of the tool does, with "panic: <text>" on standard error and
// exit status 2. Nothing is cleaned up and no file is touched.
#ifndef TRC_MATRIX_CHECK_H_
#define TRC_MATRIX_CHECK_H_

#include <string_view>

namespace matrix {

// Writes "panic: <text>\n" to standard error in one unbuffered write (retried
// while the system takes part of it) and ends the process with status 2.
[[noreturn]] void Panic(std::string_view text);

}  // namespace matrix

#endif  // TRC_MATRIX_CHECK_H_

/*
 * Reads one diagonal value, testing the signed index first because the later cast would turn -1
 * into a huge offset.
 */
#include "linalg/matrix/diagonal.h"

#include <string>

#include "base/fatal/fatal.h"

namespace matrix {

double DiagonalMatrix::At(int64_t i) const {
  if (i < 0 || i >= size()) {
    fatal::Panic("matrix: diagonal index " + std::to_string(i) + " outside a diagonal of size " +
                 std::to_string(size()));
  }
  return values_[static_cast<std::size_t>(i)];
}

}  // namespace matrix

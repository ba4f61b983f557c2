#include "linalg/svd/blas_library.h"

namespace svd {

// The program links the libraries. Weak: trc_blas_loader's LoadBlas, in an
// object file of the program, takes its place.
[[gnu::weak]] std::expected<void, std::string> LoadBlas() { return {}; }

}  // namespace svd

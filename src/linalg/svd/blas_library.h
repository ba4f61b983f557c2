// svd/blas_library: makes OpenBLAS and LAPACKE callable before a
// factorisation.
//
// A program that links the two libraries (the trainer, the Python module,
// the tests and benchmarks) has them from its start, and LoadBlas does
// nothing. The companion, most of whose subcommands never factorise, does
// not link them: their mappings (about 48 MB of address space, 35 MB of it
// OpenBLAS) would count against every run's address-space limit. It links
// the object library trc_blas_loader instead (svd/blas_loader.cc), whose
// LoadBlas loads them on the first call and whose functions of the same
// names as OpenBLAS's and LAPACKE's forward every call the factorisation
// makes to them. ReserveFactorisationBuffer (svd/svd.h) calls LoadBlas
// first, so every factorising path loads them where a failure can still be
// reported.
#ifndef TRC_SVD_BLAS_LIBRARY_H_
#define TRC_SVD_BLAS_LIBRARY_H_

#include <expected>
#include <string>

namespace svd {

// Makes the libraries callable, or says why they cannot be had: "out of
// memory" (svd.h's kOutOfMemory) when the address space left cannot hold
// them, otherwise the loader's own message.
// Once it has succeeded, later calls do nothing. Not for concurrent use.
std::expected<void, std::string> LoadBlas();

}  // namespace svd

#endif  // TRC_SVD_BLAS_LIBRARY_H_

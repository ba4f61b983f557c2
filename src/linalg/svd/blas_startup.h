// svd/blas_startup: readies OpenBLAS for a process that runs the
// factorisation, so that a shortage of memory or threads ends in an error the
// program reports rather than a hang or OpenBLAS's own messages.
//
// OpenBLAS starts a pool of threads when it is loaded, before main, one for
// every CPU the process may run on beyond the first, and where no thread can
// be had it prints its own lines and exits. The factorisation never uses that
// pool (every OpenBLAS call runs on one OpenBLAS thread; products are split
// over threads of the program's own, svd/split_work). Linking this module
// into an executable lets OpenBLAS see one CPU while libraries load (the
// dynamic loader runs an executable's preinit functions before any library's
// initialiser); StartBlas puts the full set of CPUs back. The buffer OpenBLAS
// works in is mapped at the first call that finds none free, and a mapping
// that fails there is retried for ever: svd/svd.h's
// ReserveFactorisationBuffer takes it beforehand, where a shortage is an
// error.
#ifndef TRC_SVD_BLAS_STARTUP_H_
#define TRC_SVD_BLAS_STARTUP_H_

namespace svd {

// Call first thing in main: restores the CPUs hidden from the libraries.
// OpenBLAS's work buffer is not taken here: a program takes it with
// ReserveFactorisationBuffer (svd/svd.h) before it factorises, so
// that one that does not never needs its address space.
void StartBlas();

}  // namespace svd

#endif  // TRC_SVD_BLAS_STARTUP_H_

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
// initialiser); StartBlas puts the full set of CPUs back.
#ifndef TRC_SVD_BLAS_STARTUP_H_
#define TRC_SVD_BLAS_STARTUP_H_

namespace svd {

// Call first thing in main. Restores the CPUs hidden from the libraries, and
// has OpenBLAS map the main thread's work buffer now (taken inside the
// factorisation, a buffer that cannot be mapped would hang the run). Returns
// false when that buffer cannot be had: the process is out of memory.
bool StartBlas();

}  // namespace svd

#endif  // TRC_SVD_BLAS_STARTUP_H_

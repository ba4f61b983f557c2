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
// error. The trainer starts OpenBLAS here; the companion does not link it and
// loads it late, with the same care (svd/blas_library.h); the Python module
// hides CPUs at import (python/result_classifier/__init__.py).
//
// Why not Debian's serial OpenBLAS (libopenblas0-serial), which starts no
// pool and would need none of this: it is built without locking, and the
// reductions call it from two threads at once (svd/split_work), so the two
// threads share its buffer pool unguarded. With it the results are not the
// same bits, nor the same from one run to the next: the trainer's report and
// weights, the companion's scores and model files, and the split-equals-whole
// checks of svd_reductions_test all differ on some runs, and a corpus the
// pthread build trains to the same bytes every time diverged on some runs.
// Its speed is the same (bench/serial_openblas, bench/README.md). Keeping it
// would mean giving up the reductions' second thread; hiding CPUs at start
// costs two system calls.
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

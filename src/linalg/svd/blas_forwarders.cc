// The OpenBLAS and LAPACKE functions a factorisation calls, under their own
// names, for a program that does not link the libraries (svd/blas_library.h):
// each calls the function of its name that LoadBlas found. Hidden: the
// program does not export them, so the libraries, once loaded, find each
// other's functions and never these.
#pragma GCC visibility push(hidden)
#include "linalg/svd/blas_table.h"
#pragma GCC visibility pop

#include <cstddef>

using svd::blas_table::Loaded;

extern "C" {

// LAPACKE.
lapack_int LAPACKE_dbdsqr_work(int layout, char uplo, lapack_int n, lapack_int ncvt, lapack_int nru,
                               lapack_int ncc, double* d, double* e, double* vt, lapack_int ldvt,
                               double* u, lapack_int ldu, double* c, lapack_int ldc, double* work) {
  // The first call through any forwarder is where the libraries get loaded if no LoadBlas has
  // succeeded: Loaded() tests its flag each time, and on failure the process ends with status 2.
  // That failure cannot come back as this return value, which callers read as LAPACK's own status.
  // Once the flag is set, a forwarded call costs one test and one call through a pointer.
  return Loaded().LAPACKE_dbdsqr_work(layout, uplo, n, ncvt, nru, ncc, d, e, vt, ldvt, u, ldu, c,
                                      ldc, work);
}
lapack_int LAPACKE_dgebrd_work(int layout, lapack_int m, lapack_int n, double* a, lapack_int lda,
                               double* d, double* e, double* tauq, double* taup, double* work,
                               lapack_int lwork) {
  // lwork passes through untouched, so a workspace query (lwork of -1) works as with a linked
  // library: the optimal size comes back in work[0] and nothing is factorised.
  return Loaded().LAPACKE_dgebrd_work(layout, m, n, a, lda, d, e, tauq, taup, work, lwork);
}
lapack_int LAPACKE_dgesvd_work(int layout, char jobu, char jobvt, lapack_int m, lapack_int n,
                               double* a, lapack_int lda, double* s, double* u, lapack_int ldu,
                               double* vt, lapack_int ldvt, double* work, lapack_int lwork) {
  // LAPACKE's own inner call to dgesvd_ is bound between the libraries and does not pass through
  // here, which is why dgesvd_ needs no table entry.
  return Loaded().LAPACKE_dgesvd_work(layout, jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work,
                                      lwork);
}
double LAPACKE_dlamch(char cmach) { return Loaded().LAPACKE_dlamch(cmach); }
lapack_int LAPACKE_dorgbr_work(int layout, char vect, lapack_int m, lapack_int n, lapack_int k,
                               double* a, lapack_int lda, const double* tau, double* work,
                               lapack_int lwork) {
  // vect selects the factor, and tau must match it: the tauq that dgebrd filled for 'Q', its taup
  // for 'P'. Both are plain double arrays, so a mismatch compiles.
  return Loaded().LAPACKE_dorgbr_work(layout, vect, m, n, k, a, lda, tau, work, lwork);
}
lapack_int LAPACKE_dormbr_work(int layout, char vect, char side, char trans, lapack_int m,
                               lapack_int n, lapack_int k, const double* a, lapack_int lda,
                               const double* tau, double* c, lapack_int ldc, double* work,
                               lapack_int lwork) {
  return Loaded().LAPACKE_dormbr_work(layout, vect, side, trans, m, n, k, a, lda, tau, c, ldc, work,
                                      lwork);
}
lapack_int LAPACKE_dormlq_work(int layout, char side, char trans, lapack_int m, lapack_int n,
                               lapack_int k, const double* a, lapack_int lda, const double* tau,
                               double* c, lapack_int ldc, double* work, lapack_int lwork) {
  return Loaded().LAPACKE_dormlq_work(layout, side, trans, m, n, k, a, lda, tau, c, ldc, work,
                                      lwork);
}

// LAPACK.
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
            const int* n3, const int* n4, std::size_t nameLen, std::size_t optsLen) {
  // Fortran strings carry no terminator. Each length travels by value after all the other
  // arguments, in the order of the strings: a name of "DGEBRD" needs nameLen 6.
  return Loaded().ilaenv_(ispec, name, opts, n1, n2, n3, n4, nameLen, optsLen);
}
void dgeqr2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             int* info) {
  // work has no length argument, so its size is the caller's duty: n doubles here, m in dgelq2_. A
  // 6 by 4 matrix needs 4 here and 6 there.
  Loaded().dgeqr2_(m, n, a, lda, tau, work, info);
}
void dgelq2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             int* info) {
  Loaded().dgelq2_(m, n, a, lda, tau, work, info);
}
void dlarft_(const char* direct, const char* storev, const int* n, const int* k, const double* v,
             const int* ldv, const double* tau, double* t, const int* ldt, std::size_t directLen,
             std::size_t storevLen) {
  Loaded().dlarft_(direct, storev, n, k, v, ldv, tau, t, ldt, directLen, storevLen);
}
void dlarfb_(const char* side, const char* trans, const char* direct, const char* storev,
             const int* m, const int* n, const int* k, const double* v, const int* ldv,
             const double* t, const int* ldt, double* c, const int* ldc, double* work,
             const int* ldwork, std::size_t sideLen, std::size_t transLen, std::size_t directLen,
             std::size_t storevLen) {
  // The slot's type comes from the prototype, so a wrong argument type fails to compile, but two
  // swapped int pointers or two swapped lengths do not. The order has to be kept by eye.
  Loaded().dlarfb_(side, trans, direct, storev, m, n, k, v, ldv, t, ldt, c, ldc, work, ldwork,
                   sideLen, transLen, directLen, storevLen);
}
void dgebd2_(const int* m, const int* n, double* a, const int* lda, double* d, double* e,
             double* tauq, double* taup, double* work, int* info) {
  Loaded().dgebd2_(m, n, a, lda, d, e, tauq, taup, work, info);
}
void dlarfg_(const int* n, double* alpha, double* x, const int* incx, double* tau) {
  Loaded().dlarfg_(n, alpha, x, incx, tau);
}
double dlamch_(const char* cmach, std::size_t len) { return Loaded().dlamch_(cmach, len); }
void dlartg_(const double* f, const double* g, double* c, double* s, double* r) {
  // The outputs satisfy c*f + s*g = r: f = 3 and g = 4 give c = 0.6, s = 0.8 and r = 5.
  Loaded().dlartg_(f, g, c, s, r);
}
void dlas2_(const double* f, const double* g, const double* h, double* ssmin, double* ssmax) {
  // The smaller singular value comes first: for f = 3, g = 0, h = 4, ssmin is 3 and ssmax 4.
  Loaded().dlas2_(f, g, h, ssmin, ssmax);
}
void dlasv2_(const double* f, const double* g, const double* h, double* ssmin, double* ssmax,
             double* snr, double* csr, double* snl, double* csl) {
  // Sine precedes cosine here, and the right pair precedes the left, the reverse of dlartg_'s
  // cosine then sine.
  Loaded().dlasv2_(f, g, h, ssmin, ssmax, snr, csr, snl, csl);
}
void dlasr_(const char* side, const char* pivot, const char* direct, const int* m, const int* n,
            const double* c, const double* s, double* a, const int* lda, std::size_t sideLen,
            std::size_t pivotLen, std::size_t directLen) {
  Loaded().dlasr_(side, pivot, direct, m, n, c, s, a, lda, sideLen, pivotLen, directLen);
}

// BLAS.
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t transLen) {
  Loaded().dgemv_(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, transLen);
}
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transaLen,
            std::size_t transbLen) {
  // Two threads may be in here at once, since after loading the table is only read. The flag is a
  // plain bool, so loading must have finished before the threads start.
  Loaded().dgemm_(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, transaLen,
                  transbLen);
}
void dscal_(const int* n, const double* alpha, double* x, const int* incx) {
  Loaded().dscal_(n, alpha, x, incx);
}
void drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
           const double* s) {
  Loaded().drot_(n, x, incx, y, incy, c, s);
}

// OpenBLAS.
int openblas_get_num_threads(void) { return Loaded().openblas_get_num_threads(); }
// The setting lives in the loaded OpenBLAS and holds for the whole process. ScopedBlasThreads
// reads the old count through the getter above and restores it through this call.
void openblas_set_num_threads(int num_threads) { Loaded().openblas_set_num_threads(num_threads); }
char* openblas_get_corename(void) { return Loaded().openblas_get_corename(); }
// The pool belongs to the loaded OpenBLAS, so a buffer reserved through this pointer is one that
// its dgemm_ and other routines can later find free.
void* blas_memory_alloc(int procpos) { return Loaded().blas_memory_alloc(procpos); }
// The buffer must be one that blas_memory_alloc returned. ReserveBlasBuffers frees only after
// taking all it needs, as an early free would let the next request receive the same buffer again.
void blas_memory_free(void* buffer) { Loaded().blas_memory_free(buffer); }

}  // extern "C"

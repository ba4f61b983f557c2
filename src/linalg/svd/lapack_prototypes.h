// svd/lapack_prototypes: every LAPACK, BLAS and OpenBLAS routine the
// factorisation calls without LAPACKE: ilaenv, which LAPACKE does not wrap;
// the building blocks of the blocked QR, LQ and bidiagonal reductions, called
// as those reductions call them, without LAPACKE's copying and checks; the
// auxiliary routines of dbdsqr's QR iteration; and OpenBLAS's thread control
// (declared here rather than through its cblas.h, which Debian keeps in a
// per-variant include directory). Fortran calling convention: every argument
// by pointer, the lengths of character arguments appended.
//
// Also the one error text for a LAPACK routine that reported a failure.
#ifndef TRC_SVD_LAPACK_PROTOTYPES_H_
#define TRC_SVD_LAPACK_PROTOTYPES_H_

#include <cstddef>
#include <string>

extern "C" {
// LAPACK.
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
            const int* n3, const int* n4, std::size_t nameLen, std::size_t optsLen);
void dgeqr2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             int* info);
void dgelq2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             int* info);
void dlarft_(const char* direct, const char* storev, const int* n, const int* k, const double* v,
             const int* ldv, const double* tau, double* t, const int* ldt, std::size_t directLen,
             std::size_t storevLen);
void dlarfb_(const char* side, const char* trans, const char* direct, const char* storev,
             const int* m, const int* n, const int* k, const double* v, const int* ldv,
             const double* t, const int* ldt, double* c, const int* ldc, double* work,
             const int* ldwork, std::size_t sideLen, std::size_t transLen, std::size_t directLen,
             std::size_t storevLen);
void dgebd2_(const int* m, const int* n, double* a, const int* lda, double* d, double* e,
             double* tauq, double* taup, double* work, int* info);
void dlarfg_(const int* n, double* alpha, double* x, const int* incx, double* tau);
double dlamch_(const char* cmach, std::size_t len);
void dlartg_(const double* f, const double* g, double* c, double* s, double* r);
void dlas2_(const double* f, const double* g, const double* h, double* ssmin, double* ssmax);
void dlasv2_(const double* f, const double* g, const double* h, double* ssmin, double* ssmax,
             double* snr, double* csr, double* snl, double* csl);
void dlasr_(const char* side, const char* pivot, const char* direct, const int* m, const int* n,
            const double* c, const double* s, double* a, const int* lda, std::size_t sideLen,
            std::size_t pivotLen, std::size_t directLen);

// BLAS.
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t transLen);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transaLen,
            std::size_t transbLen);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
void drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
           const double* s);

// OpenBLAS.
int openblas_get_num_threads(void);
void openblas_set_num_threads(int num_threads);
char* openblas_get_corename(void);
// The buffer pool every OpenBLAS routine takes its work buffer from and gives
// it back to; a buffer given back stays mapped for the next call.
void* blas_memory_alloc(int procpos);
void blas_memory_free(void* buffer);
}

namespace svd {

// The error text for a LAPACK routine that returned info != 0.
inline std::string LapackFailed(const char* routine, int info) {
  return std::string(routine) + " failed with info " + std::to_string(info);
}

}  // namespace svd

#endif  // TRC_SVD_LAPACK_PROTOTYPES_H_

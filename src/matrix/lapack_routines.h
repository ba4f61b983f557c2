// matrix/lapack_routines: LAPACK and BLAS routines this module calls directly:
// ilaenv, which LAPACKE does not wrap, and the building blocks of the blocked
// QR, LQ and bidiagonal reductions, called as those reductions call them,
// without LAPACKE's copying and checks. Fortran calling convention: every
// argument by pointer, the lengths of character arguments appended.
#ifndef TRC_MATRIX_LAPACK_ROUTINES_H_
#define TRC_MATRIX_LAPACK_ROUTINES_H_

#include <cstddef>
#include <string>

extern "C" {
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2, const int* n3,
            const int* n4, std::size_t nameLen, std::size_t optsLen);
void dgeqr2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, int* info);
void dgelq2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, int* info);
void dlarft_(const char* direct, const char* storev, const int* n, const int* k, const double* v, const int* ldv,
             const double* tau, double* t, const int* ldt, std::size_t directLen, std::size_t storevLen);
void dlarfb_(const char* side, const char* trans, const char* direct, const char* storev, const int* m, const int* n,
             const int* k, const double* v, const int* ldv, const double* t, const int* ldt, double* c, const int* ldc,
             double* work, const int* ldwork, std::size_t sideLen, std::size_t transLen, std::size_t directLen,
             std::size_t storevLen);
void dgebd2_(const int* m, const int* n, double* a, const int* lda, double* d, double* e, double* tauq, double* taup,
             double* work, int* info);
void dlarfg_(const int* n, double* alpha, double* x, const int* incx, double* tau);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy, std::size_t transLen);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t transaLen, std::size_t transbLen);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
}

namespace matrix {

// The error text for a LAPACK routine that returned info != 0.
inline std::string LapackFailed(const char* routine, int info) {
  return std::string(routine) + " failed with info " + std::to_string(info);
}

}  // namespace matrix

#endif  // TRC_MATRIX_LAPACK_ROUTINES_H_

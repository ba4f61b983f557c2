// matrix/lapack_routines: LAPACK routines this module calls that LAPACKE does
// not wrap (ilaenv) or that are called without LAPACKE's copying and checks
// (the building blocks of the blocked QR and LQ factorisations). Fortran
// calling convention: every argument by pointer, the lengths of character
// arguments appended.
#ifndef TRC_MATRIX_LAPACK_ROUTINES_H_
#define TRC_MATRIX_LAPACK_ROUTINES_H_

#include <cstddef>

extern "C" {
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2, const int* n3,
            const int* n4, std::size_t nameLen, std::size_t optsLen);
void dgeqr2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, int* info);
void dgelq2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, int* info);
void dlarft_(const char* direct, const char* storev, const int* n, const int* k, const double* v, const int* ldv,
             const double* tau, double* t, const int* ldt, std::size_t directLen, std::size_t storevLen);
void dlarfb_(const char* side, const char* trans, const char* direct, const char* storev, const int* m,
             const int* n, const int* k, const double* v, const int* ldv, const double* t, const int* ldt,
             double* c, const int* ldc, double* work, const int* ldwork, std::size_t sideLen,
             std::size_t transLen, std::size_t directLen, std::size_t storevLen);
}

#endif  // TRC_MATRIX_LAPACK_ROUTINES_H_

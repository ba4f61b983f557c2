// svd/blas_table: trc_blas_loader's table of the OpenBLAS and LAPACKE
// functions a factorisation calls, resolved once by LoadBlas
// (svd/blas_loader.cc) and called through by the functions of the same names
// (svd/blas_forwarders.cc). Internal to that object library.
//
// The list is every such function the companion calls. A function missing
// from it would bring the libraries back into the command's start (a test
// checks that the command needs neither: result_classifier_links_no_blas).
#ifndef TRC_SVD_BLAS_TABLE_H_
#define TRC_SVD_BLAS_TABLE_H_

#include <lapacke.h>

#include "linalg/svd/lapack_prototypes.h"

#define TRC_BLAS_TABLE(X)     \
  X(LAPACKE_dbdsqr_work)      \
  X(LAPACKE_dgebrd_work)      \
  X(LAPACKE_dgesvd_work)      \
  X(LAPACKE_dlamch)           \
  X(LAPACKE_dorgbr_work)      \
  X(LAPACKE_dormbr_work)      \
  X(LAPACKE_dormlq_work)      \
  X(blas_memory_alloc)        \
  X(blas_memory_free)         \
  X(dgebd2_)                  \
  X(dgelq2_)                  \
  X(dgemm_)                   \
  X(dgemv_)                   \
  X(dgeqr2_)                  \
  X(dlamch_)                  \
  X(dlarfb_)                  \
  X(dlarfg_)                  \
  X(dlarft_)                  \
  X(dlartg_)                  \
  X(dlas2_)                   \
  X(dlasr_)                   \
  X(dlasv2_)                  \
  X(drot_)                    \
  X(dscal_)                   \
  X(ilaenv_)                  \
  X(openblas_get_corename)    \
  X(openblas_get_num_threads) \
  X(openblas_set_num_threads)

namespace svd::blas_table {

struct Table {
#define TRC_BLAS_SLOT(name) decltype(&::name) name = nullptr;
  TRC_BLAS_TABLE(TRC_BLAS_SLOT)
#undef TRC_BLAS_SLOT
};

// Filled by LoadBlas, with `loaded` set once every entry is.
extern Table table;
extern bool loaded;

// Loads the libraries for a call made before any LoadBlas succeeded (a
// factorisation that skipped ReserveFactorisationBuffer): a failure there
// cannot be returned, and ends the process with the loader's message and
// exit status 2.
void LoadOrExit();

inline const Table& Loaded() {
  if (!loaded) [[unlikely]]
    LoadOrExit();
  return table;
}

}  // namespace svd::blas_table

#endif  // TRC_SVD_BLAS_TABLE_H_

/*
 * Compares BidiagonalizeInPlace with LAPACK's dgebrd bit for bit. For each shape the reference is
 * computed once with the optimal workspace, then every split option reduces its own copy of the
 * input, and both the factors and the overwritten matrix must match.
 */
#include "linalg/svd/bidiagonal_reduction.h"

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <string>
#include <vector>

#include "linalg/matrix/dense.h"
#include "linalg/svd/blas_threads.h"
#include "linalg/svd/test_matrices.h"
#include "testing/text_matrices.h"

namespace svd {
namespace {

using matrix::DenseMatrix;

using testing::SameBits;

// The upper triangle of a random n x n matrix: the R a QR factorisation
// hands to the reduction.
DenseMatrix UpperTriangle(int64_t n, uint64_t seed) {
  DenseMatrix a = testing::RandomMatrix(n, n, seed);
  // The zeros are written out because the reduction reads the whole matrix, not just its upper
  // triangle.
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t i = j + 1; i < n; ++i) a.Set(i, j, 0.0);
  }
  return a;
}

// Split or not, the reduction must give dgebrd's own bits: the shapes cover
// the unblocked case (min(m, n) up to the crossover), one panel past it, many
// panels, square, tall and (through dgebrd itself) wide matrices, triangular
// and degenerate ones and real text.
TEST(BidiagonalReduction, MatchesDgebrdToTheBit) {
  // The reduction requires its caller to hold OpenBLAS to one thread per call; the reference runs
  // under the same limit.
  ScopedBlasThreads oneThread(1);
  std::vector<testing::NamedMatrix> shapes = {
      {"1 x 1", [] { return testing::RandomMatrix(1, 1, 1); }},
      {"6 x 1", [] { return testing::RandomMatrix(6, 1, 2); }},
      {"130 x 130", [] { return testing::RandomMatrix(130, 130, 3); }},
      {"170 x 161", [] { return testing::RandomMatrix(170, 161, 4); }},
      {"400 x 400", [] { return testing::RandomMatrix(400, 400, 5); }},
      {"703 x 333", [] { return testing::RandomMatrix(703, 333, 6); }},
      {"250 x 390", [] { return testing::RandomMatrix(250, 390, 7); }},
      {"R, 517 x 517", [] { return UpperTriangle(517, 8); }},
      {"zero columns",
       [] {
         DenseMatrix a = testing::RandomMatrix(450, 300, 9);
         // Column 0 is among the zeroed ones, so the very first reflector is already built from an
         // all-zero column.
         for (int64_t j = 0; j < a.cols(); j += 5) {
           for (int64_t i = 0; i < a.rows(); ++i) a.Set(i, j, 0.0);
         }
         return a;
       }},
      {"example corpus", [] { return *text_matrices::ExampleCorpusMatrix(); }},
  };
  const SplitOptions options[] = {{.threads = 1, .minSplitEntries = 0},
                                  {.threads = 2, .minSplitEntries = 0},
                                  {.threads = 2, .minSplitEntries = kMinSplitEntries}};
  for (const auto& shape : shapes) {
    const DenseMatrix x = shape.make();
    const auto m = static_cast<lapack_int>(x.rows());
    const auto n = static_cast<lapack_int>(x.cols());
    const auto r = static_cast<std::size_t>(std::min(m, n));
    DenseMatrix want = x;
    // dgebrd fills only r - 1 values of e; the spare one keeps the array non-empty when r is 1.
    std::vector<double> d(r), e(r), tauq(r), taup(r);
    double query = 0;
    // A workspace length of -1 only asks for the optimal size, returned in query, and leaves the
    // matrix unreduced. The size matters: with less room dgebrd may choose a smaller block, which
    // changes the rounding.
    ASSERT_EQ(LAPACKE_dgebrd_work(LAPACK_COL_MAJOR, m, n, want.data(), m, d.data(), e.data(),
                                  tauq.data(), taup.data(), &query, -1),
              0);
    std::vector<double> work(static_cast<std::size_t>(query));
    ASSERT_EQ(
        LAPACKE_dgebrd_work(LAPACK_COL_MAJOR, m, n, want.data(), m, d.data(), e.data(), tauq.data(),
                            taup.data(), work.data(), static_cast<lapack_int>(work.size())),
        0);
    // Drops the spare value to match the length BidiagonalizeInPlace returns. The subtraction is
    // unsigned, so every shape needs at least one row and one column.
    e.resize(r - 1);
    for (const SplitOptions& option : options) {
      SCOPED_TRACE(shape.name + ", threads " + std::to_string(option.threads) + ", split from " +
                   std::to_string(option.minSplitEntries));
      // The reduction overwrites its argument, so each option starts from a fresh copy of x.
      DenseMatrix got = x;
      auto f = BidiagonalizeInPlace(got, option);
      ASSERT_TRUE(f) << f.error();
      EXPECT_TRUE(SameBits(f->d, d)) << "d differs";
      EXPECT_TRUE(SameBits(f->e, e)) << "e differs";
      EXPECT_TRUE(SameBits(f->tauq, tauq)) << "tauq differs";
      EXPECT_TRUE(SameBits(f->taup, taup)) << "taup differs";
      // The matrix holds B's diagonals as well as the reflectors, so this also checks that they
      // were written back.
      EXPECT_TRUE(SameBits(got.values(), want.values())) << "reflectors differ";
    }
  }
}

}  // namespace
}  // namespace svd

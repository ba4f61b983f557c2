#include "linalg/svd/qr_lq_reduction.h"

#include <gtest/gtest.h>
#include <lapacke.h>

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

struct Reference {
  DenseMatrix a;
  std::vector<double> tau;
};

// dgeqrf or dgelqf itself, with its optimal workspace.
Reference Lapack(DenseMatrix a, bool lq) {
  const auto m = static_cast<lapack_int>(a.rows());
  const auto n = static_cast<lapack_int>(a.cols());
  std::vector<double> tau(static_cast<std::size_t>(std::min(m, n)));
  auto call = lq ? LAPACKE_dgelqf_work : LAPACKE_dgeqrf_work;
  double query = 0;
  EXPECT_EQ(call(LAPACK_COL_MAJOR, m, n, a.data(), std::max(m, 1), tau.data(), &query, -1), 0);
  std::vector<double> work(static_cast<std::size_t>(std::max(query, 1.0)));
  EXPECT_EQ(call(LAPACK_COL_MAJOR, m, n, a.data(), std::max(m, 1), tau.data(), work.data(),
                 static_cast<lapack_int>(work.size())),
            0);
  return {std::move(a), std::move(tau)};
}

DenseMatrix WithZeroColumns(DenseMatrix a) {
  for (int64_t j = 0; j < a.cols(); j += 7) {
    for (int64_t i = 0; i < a.rows(); ++i) a.Set(i, j, 0.0);
  }
  return a;
}

// Every factorisation, on one thread and split on two with every update large
// enough to split, must give LAPACK's own bits. The shapes cover the
// unblocked case (min(m, n) up to the crossover of 128), a single panel past
// it, many panels with updates that are and are not multiples of the cut
// alignment, tall, square and wide, degenerate columns and real text.
TEST(QrLqReduction, MatchesDgeqrfAndDgelqfToTheBit) {
  ScopedBlasThreads oneThread(1);
  std::vector<testing::NamedMatrix> shapes = {
      {"1 x 1", [] { return testing::RandomMatrix(1, 1, 1); }},
      {"7 x 1", [] { return testing::RandomMatrix(7, 1, 2); }},
      {"1 x 9", [] { return testing::RandomMatrix(1, 9, 3); }},
      {"150 x 128", [] { return testing::RandomMatrix(150, 128, 4); }},
      {"200 x 161", [] { return testing::RandomMatrix(200, 161, 5); }},
      {"333 x 257", [] { return testing::RandomMatrix(333, 257, 6); }},
      {"400 x 400", [] { return testing::RandomMatrix(400, 400, 7); }},
      {"901 x 419", [] { return testing::RandomMatrix(901, 419, 8); }},
      {"419 x 901", [] { return testing::RandomMatrix(419, 901, 9); }},
      {"640 x 575, zero columns",
       [] { return WithZeroColumns(testing::RandomMatrix(640, 575, 10)); }},
      {"example corpus", [] { return *text_matrices::ExampleCorpusMatrix(); }},
  };
  const SplitOptions options[] = {{.threads = 1, .minSplitEntries = 0},
                                  {.threads = 2, .minSplitEntries = 0}};
  for (const auto& shape : shapes) {
    const DenseMatrix x = shape.make();
    for (bool lq : {false, true}) {
      const Reference want = Lapack(x, lq);
      for (const SplitOptions& option : options) {
        SCOPED_TRACE(shape.name + (lq ? ", LQ" : ", QR") + ", threads " +
                     std::to_string(option.threads));
        DenseMatrix got = x;
        auto tau = lq ? FactoriseLq(got, option) : FactoriseQr(got, option);
        ASSERT_TRUE(tau) << tau.error();
        EXPECT_TRUE(SameBits(*tau, want.tau)) << "tau differs";
        EXPECT_TRUE(SameBits(got.values(), want.a.values())) << "factors differ";
      }
    }
  }
}

TEST(QrLqReduction, EmptyMatrixHasNoFactors) {
  DenseMatrix empty(0, 5);
  auto tau = FactoriseQr(empty);
  ASSERT_TRUE(tau) << tau.error();
  EXPECT_TRUE(tau->empty());
}

}  // namespace
}  // namespace svd

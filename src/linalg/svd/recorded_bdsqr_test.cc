/*
 * Checks the recorded QR iteration against LAPACK itself. The main path reduces a matrix, records
 * the iteration on its bidiagonal, replays the record on the starting V0, and compares bits with
 * both dbdsqr and a plain dgesvd call. The other cases compare the leading rows with a replay on
 * the identity, probe the rotation budget at its exact edge, and work through tiny diagonal inputs
 * by hand. Since the recorder overwrites d and e, a case that runs it more than once restores them
 * first.
 */
#include "linalg/svd/recorded_bdsqr.h"

#include <cblas.h>
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "linalg/matrix/dense.h"
#include "linalg/svd/blas_threads.h"
#include "linalg/svd/dgesvd_reduction.h"
#include "linalg/svd/test_matrices.h"
#include "testing/text_matrices.h"

namespace svd {
namespace {

using matrix::DenseMatrix;

// Keeps the budget check from firing. It costs no memory, because the log grows by doubling and
// uses the budget only as an upper cap.
constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

struct Dgesvd {
  std::vector<double> sigma;
  std::vector<double> vt;  // r x N
};

// Takes x by value because dgesvd overwrites its input. The first call, with lwork -1, only asks
// for the optimal workspace. Use that size: with less, dgesvd may choose another path or block
// size and round differently, which would break the bit comparison.
Dgesvd PlainDgesvd(DenseMatrix x) {
  const auto m = static_cast<lapack_int>(x.rows());
  const auto n = static_cast<lapack_int>(x.cols());
  const lapack_int r = std::min(m, n);
  Dgesvd out{std::vector<double>(r), std::vector<double>(static_cast<std::size_t>(r) * n)};
  std::vector<double> u(static_cast<std::size_t>(m) * r);
  double optimal = 0;
  EXPECT_EQ(LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'S', 'S', m, n, x.data(), m, out.sigma.data(),
                                u.data(), m, out.vt.data(), r, &optimal, -1),
            0);
  std::vector<double> work(static_cast<std::size_t>(optimal));
  EXPECT_EQ(
      LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'S', 'S', m, n, x.data(), m, out.sigma.data(), u.data(),
                          m, out.vt.data(), r, work.data(), static_cast<lapack_int>(work.size())),
      0);
  return out;
}

using testing::SameBits;

// dgesvd's last step on the LQ route: the rotated r x r matrix times the first
// r rows of Q (formed by dorglq from dgelqf's output), by dgemm.
std::vector<double> TimesLqRows(const Bidiagonal& b, const DenseMatrix& rotated) {
  const auto r = static_cast<lapack_int>(rotated.rows());
  const auto n = static_cast<lapack_int>(b.columns);
  std::vector<double> q(static_cast<std::size_t>(r) * n);
  for (lapack_int j = 0; j < n; ++j) {
    // Copies the diagonal and what lies above it, where dgelqf leaves its reflectors; the rest
    // stays zero. With r = 3, column 1 takes rows 0 and 1, and column 5 takes rows 0 to 2.
    for (lapack_int i = 0; i <= std::min(j, r - 1); ++i) q[i + j * r] = b.lq.At(i, j);
  }
  double optimal = 0;
  EXPECT_EQ(
      LAPACKE_dorglq_work(LAPACK_COL_MAJOR, r, n, r, q.data(), r, b.lqTau.data(), &optimal, -1), 0);
  std::vector<double> work(static_cast<std::size_t>(optimal));
  EXPECT_EQ(LAPACKE_dorglq_work(LAPACK_COL_MAJOR, r, n, r, q.data(), r, b.lqTau.data(), work.data(),
                                static_cast<lapack_int>(work.size())),
            0);
  std::vector<double> out(static_cast<std::size_t>(r) * n);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, r, n, r, 1.0, rotated.data(), r, q.data(),
              r, 0.0, out.data(), r);
  return out;
}

// Reduces x as dgesvd does, records the QR iteration, replays the record on
// the V0 that dgesvd's dbdsqr starts from and checks the result against
// dbdsqr run on the same V0 and against dgesvd('S', 'S'), all to the bit.
void ExpectReplayIsDgesvd(const DenseMatrix& x) {
  // Must come before any BLAS work here: dividing a call among threads can change rounding, and
  // both sides of the comparison are held to the bit.
  ScopedBlasThreads oneThread(1);
  const Dgesvd want = PlainDgesvd(x);
  const int64_t r = std::min(x.rows(), x.cols());
  auto b = ReduceAsDgesvd(x);
  ASSERT_TRUE(b) << b.error();
  auto v0 = FormV0(*b);
  ASSERT_TRUE(v0) << v0.error();
  ASSERT_EQ(v0->rows(), r);

  // What dbdsqr itself makes of the same start (vectors wanted, so no dqds).
  std::vector<double> bd = b->d, be = b->e;
  // dbdsqr rotates VT in place, so it gets a copy and v0 stays intact for the replay further down.
  DenseMatrix byDbdsqr = *v0;
  std::vector<double> work(static_cast<std::size_t>(4 * r));
  double unused = 0;
  const auto lr = static_cast<lapack_int>(r);
  // With NRU and NCC zero, dbdsqr references neither U nor C, so one dummy double and a leading
  // dimension of 1 satisfy the interface.
  ASSERT_EQ(LAPACKE_dbdsqr_work(LAPACK_COL_MAJOR, b->lower ? 'L' : 'U', lr,
                                static_cast<lapack_int>(v0->cols()), 0, 0, bd.data(), be.data(),
                                byDbdsqr.data(), lr, &unused, 1, &unused, 1, work.data()),
            0);

  std::vector<double> d = b->d, e = b->e;
  BidiagQrResult qr = RecordBidiagonalQr(d, e, kUnlimited, b->lower);
  ASSERT_EQ(qr.status, BidiagQrStatus::kConverged);
  ASSERT_EQ(qr.log.order(), r);
  DenseMatrix replayed = *v0;
  qr.log.ApplyToRows(replayed.data(), r, replayed.cols());

  // The order helps to locate a failure: if dbdsqr's values match but dgesvd's do not, the
  // reduction is the place to look, not the recorder.
  EXPECT_TRUE(SameBits(d, bd.data(), bd.size())) << "singular values differ from dbdsqr's";
  EXPECT_TRUE(SameBits(d, want.sigma.data(), want.sigma.size()))
      << "singular values differ from dgesvd's";
  EXPECT_TRUE(SameBits(replayed.values(), byDbdsqr.data(), byDbdsqr.values().size()))
      << "V differs from dbdsqr's";
  // On the LQ route the replay yields only the r x r factor, which still has to be multiplied by
  // Q; otherwise it is already the r x N result.
  const std::vector<double> vt =
      b->reduction == Reduction::kLqFirst ? TimesLqRows(*b, replayed) : replayed.values();
  EXPECT_TRUE(SameBits(vt, want.vt.data(), want.vt.size())) << "Vt differs from dgesvd's";
}

TEST(RecordBidiagonalQr, ReplayGivesDgesvdVtBitForBit) {
  for (const auto& shape : testing::ShapeTable()) {
    SCOPED_TRACE(shape.name);
    // A fatal assertion in the helper returns only from the helper, so the loop still goes on to
    // the remaining shapes.
    ExpectReplayIsDgesvd(shape.make());
  }
}

TEST(RecordBidiagonalQr, ReplayGivesDgesvdVtBitForBitOnRealText) {
  auto example = text_matrices::ExampleCorpusMatrix();
  ASSERT_TRUE(example) << example.error();
  {
    SCOPED_TRACE("example corpus " + std::to_string(example->rows()) + " x " +
                 std::to_string(example->cols()));
    ExpectReplayIsDgesvd(*example);
  }
  auto licences = text_matrices::LicenceTextMatrix(450);
  // Skipping leaves the test here, so the split by lines is not tried either; the example corpus
  // has been checked by then.
  if (!licences) GTEST_SKIP() << licences.error();
  {
    SCOPED_TRACE("licence paragraphs " + std::to_string(licences->rows()) + " x " +
                 std::to_string(licences->cols()));
    ExpectReplayIsDgesvd(*licences);
  }
  auto lines = text_matrices::LicenceTextMatrix(800, text_matrices::LicenceSplit::kLines);
  ASSERT_TRUE(lines) << lines.error();
  SCOPED_TRACE("licence lines " + std::to_string(lines->rows()) + " x " +
               std::to_string(lines->cols()));
  ExpectReplayIsDgesvd(*lines);
}

// LeadingRows(k) is the first k rows of the same transformation, up to
// rounding: compare with the record replayed on the identity.
TEST(RecordBidiagonalQr, LeadingRowsAreTheReplayedTransformation) {
  for (const auto& shape : testing::ShapeTable()) {
    const DenseMatrix x = shape.make();
    SCOPED_TRACE(shape.name);
    ScopedBlasThreads oneThread(1);
    auto b = ReduceAsDgesvd(x);
    ASSERT_TRUE(b) << b.error();
    BidiagQrResult qr = RecordBidiagonalQr(b->d, b->e, kUnlimited, b->lower);
    ASSERT_EQ(qr.status, BidiagQrStatus::kConverged);
    const int64_t n = std::min(x.rows(), x.cols());
    DenseMatrix f(n, n);
    for (int64_t i = 0; i < n; ++i) f.Set(i, i, 1.0);
    // Replaying on the identity leaves F itself in f.
    qr.log.ApplyToRows(f.data(), n, n);
    const int64_t k = std::min<int64_t>(n, 5);
    const std::vector<double> rows = qr.log.LeadingRows(k);
    ASSERT_EQ(static_cast<int64_t>(rows.size()), k * n);
    double worst = 0;
    for (int64_t j = 0; j < n; ++j) {
      for (int64_t i = 0; i < k; ++i)
        worst = std::max(worst, std::fabs(rows[i + j * k] - f.At(i, j)));
    }
    // LeadingRows multiplies the rotations in the opposite order, so the two round differently and
    // only closeness can be asked. For n = 100 the bound is about 1.4e-13.
    EXPECT_LT(worst,
              64 * std::numeric_limits<double>::epsilon() * std::sqrt(static_cast<double>(n)));
  }
}

TEST(RecordBidiagonalQr, StopsAtTheRotationBudget) {
  ScopedBlasThreads oneThread(1);
  auto b = ReduceAsDgesvd(testing::RandomMatrix(60, 40, 99));
  ASSERT_TRUE(b) << b.error();
  std::vector<double> d = b->d, e = b->e;
  const BidiagQrResult full = RecordBidiagonalQr(d, e, kUnlimited);
  ASSERT_EQ(full.status, BidiagQrStatus::kConverged);
  ASSERT_GT(full.log.rotations(), 40);

  // The finished run left d sorted and e zero; without restoring them the next run would start
  // from a diagonal matrix and need no rotations.
  d = b->d;
  e = b->e;
  // One rotation short, the last sweep or 2 x 2 block is refused before it is recorded. The check
  // is a strict "greater than", so the exact count below still converges.
  EXPECT_EQ(RecordBidiagonalQr(d, e, full.log.rotations() - 1).status,
            BidiagQrStatus::kTooManyRotations);
  d = b->d;
  e = b->e;
  const BidiagQrResult exact = RecordBidiagonalQr(d, e, full.log.rotations());
  EXPECT_EQ(exact.status, BidiagQrStatus::kConverged);
}

// Order 1 and a diagonal matrix: no rotation, only sign fixes and the sort.
TEST(RecordBidiagonalQr, SignsAndSortWithoutRotations) {
  // Order 1 bypasses the iteration, yet the sign fix still applies: -2 becomes 2, and the
  // transformation is the single entry -1.
  std::vector<double> d = {-2.0}, e;
  BidiagQrResult one = RecordBidiagonalQr(d, e, kUnlimited);
  ASSERT_EQ(one.status, BidiagQrStatus::kConverged);
  EXPECT_EQ(d, std::vector<double>{2.0});
  EXPECT_EQ(one.log.LeadingRows(1), std::vector<double>{-1.0});

  // The sign fix gives 1, 3, 2 and marks row 1 as negated. The sort moves the smallest value to
  // the end, swapping rows 0 and 2 (2, 3, 1), then rows 0 and 1 (3, 2, 1). The final rows
  // therefore come from rows 1, 2 and 0.
  d = {1.0, -3.0, 2.0};
  e = {0.0, 0.0};
  BidiagQrResult diag = RecordBidiagonalQr(d, e, kUnlimited);
  ASSERT_EQ(diag.status, BidiagQrStatus::kConverged);
  EXPECT_EQ(diag.log.rotations(), 0);
  EXPECT_EQ(d, (std::vector<double>{3.0, 2.0, 1.0}));
  // Row 0 is -e_1, row 1 is e_2, row 2 is e_0 (k x n, column by column).
  EXPECT_EQ(diag.log.LeadingRows(3), (std::vector<double>{0, 0, 1, -1, 0, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace svd

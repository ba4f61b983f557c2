/*
 * Checks the truncated routes against a full thin decomposition of the same matrix. Sigma has to
 * match to the bit in these comparisons, and so does Vᵀ wherever the route makes the same LAPACK
 * calls. The rotation log forms its rows in another order of operations, so its rows are compared
 * after scaling by sigma, within a rounding bound. The remaining tests cover the choice of method,
 * result shapes, failing input and the BLAS thread count.
 */
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "linalg/matrix/dense.h"
#include "linalg/svd/blas_threads.h"
#include "linalg/svd/svd.h"
#include "linalg/svd/test_matrices.h"
#include "testing/text_matrices.h"

namespace svd {
namespace {

using matrix::DenseMatrix;

constexpr double kEps = std::numeric_limits<double>::epsilon();
// The LSI entries σ(i) V(d, i) of the rotation-log method may differ from
// dgesvd's by this many units of eps * σ(0).
constexpr double kLsiUlps = 8.0;

using testing::SameBits;

// Step 0: dgesvd('N', 'S') gives dgesvd('S', 'S')'s Σ and Vᵀ to the bit on
// every shape class (both sides of the QR and LQ crossovers, square, N = 1,
// degenerate), each call with its own optimal workspace, at one thread.
TEST(ComputeTruncatedSvd, SigmaVtIsBitIdenticalToPlainDgesvd) {
  auto shapes = testing::ShapeTable();
  shapes.push_back({"example corpus", [] { return *text_matrices::ExampleCorpusMatrix(); }});
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const DenseMatrix x = shape.make();
    // With k equal to the full order nothing is cut off, so the whole of Vᵀ is compared.
    const int64_t r = std::min(x.rows(), x.cols());
    auto plain = ComputeThinSvd(x);
    ASSERT_TRUE(plain) << plain.error();
    auto cheap = ComputeTruncatedSvd(x, r, SvdMethod::kSigmaVt);
    ASSERT_TRUE(cheap) << cheap.error();
    EXPECT_EQ(cheap->method, SvdMethod::kSigmaVt);
    EXPECT_TRUE(SameBits(cheap->sigma, plain->sigma)) << "sigma differs";
    EXPECT_TRUE(SameBits(cheap->vt.values(), plain->vt.values())) << "Vt differs";
    EXPECT_EQ(cheap->u.values().size(), 0u);
  }
}

// Compares the k x N LSI matrices Σₖ Vₖᵀ of two results; returns the largest
// difference in units of eps * σ(0).
double LsiDifferenceInUlps(const TruncatedSvd& a, const TruncatedSvd& b) {
  EXPECT_EQ(a.vt.rows(), b.vt.rows());
  EXPECT_EQ(a.vt.cols(), b.vt.cols());
  double worst = 0;
  // The lower bound keeps the divisor above zero for an empty or all-zero sigma: epsilon times the
  // smallest normal double is still a nonzero subnormal, so equal zeros give 0 and not NaN.
  const double scale =
      kEps * std::max(a.sigma.empty() ? 0.0 : a.sigma[0], std::numeric_limits<double>::min());
  for (int64_t i = 0; i < a.vt.rows(); ++i) {
    // Both rows have unit length, so their dot product is near 1 when they agree and near -1 when
    // one is flipped.
    double dot = 0;
    for (int64_t d = 0; d < a.vt.cols(); ++d) {
      // Weighting by sigma makes errors count as they do in the LSI matrix: where σ(i) is a
      // thousandth of σ(0), a difference in V weighs a thousandth as much.
      const double x = a.sigma[i] * a.vt.At(i, d);
      const double y = b.sigma[i] * b.vt.At(i, d);
      worst = std::max(worst, std::fabs(x - y) / scale);
      dot += a.vt.At(i, d) * b.vt.At(i, d);
    }
    // A zero singular value does not fix the sign or direction of its vector, so those rows are
    // left out.
    if (a.sigma[i] > 0) {
      EXPECT_GT(dot, 0.5) << "component " << i << " has the other sign";
    }
  }
  return worst;
}

// The ASSERT lines return from this helper alone; the calling test goes on with its next matrix.
void ExpectRotationLogMatchesPlain(const DenseMatrix& x, int64_t k) {
  auto plain = ComputeTruncatedSvd(x, k, SvdMethod::kPlain);
  ASSERT_TRUE(plain) << plain.error();
  auto fast = ComputeTruncatedSvd(x, k, SvdMethod::kRotationLog);
  ASSERT_TRUE(fast) << fast.error();
  // Guards against a silent switch to SigmaVt, which would make the comparison below say nothing
  // about the rotation log.
  EXPECT_EQ(fast->method, SvdMethod::kRotationLog);
  EXPECT_TRUE(SameBits(fast->sigma, plain->sigma)) << "sigma differs";
  // The request is for k rows, but a matrix of smaller order has fewer to give.
  EXPECT_EQ(fast->vt.rows(), std::min({k, x.rows(), x.cols()}));
  const double ulps = LsiDifferenceInUlps(*fast, *plain);
  EXPECT_LE(ulps, kLsiUlps);
  // Printed on success too, so that a drift towards the bound shows before the test fails.
  std::cout << "  " << x.rows() << " x " << x.cols() << ": " << ulps << " ulps"
            << (SameBits(fast->vt.values(), plain->vt.values()) ? " (bit-identical)" : "") << "\n";
}

TEST(ComputeTruncatedSvd, RotationLogAgreesWithPlainDgesvd) {
  for (const auto& shape : testing::ShapeTable()) {
    SCOPED_TRACE(shape.name);
    ExpectRotationLogMatchesPlain(shape.make(), 5);
  }
}

TEST(ComputeTruncatedSvd, RotationLogAgreesWithPlainDgesvdOnRealText) {
  auto example = text_matrices::ExampleCorpusMatrix();
  ASSERT_TRUE(example) << example.error();
  {
    SCOPED_TRACE("example corpus");
    ExpectRotationLogMatchesPlain(*example, 5);
  }
  auto licences = text_matrices::LicenceTextMatrix(450);
  // The skip ends the test here, after the example corpus has already been checked.
  if (!licences) GTEST_SKIP() << licences.error();
  {
    SCOPED_TRACE("licence paragraphs");
    ExpectRotationLogMatchesPlain(*licences, 5);
  }
  auto lines = text_matrices::LicenceTextMatrix(800, text_matrices::LicenceSplit::kLines);
  // Once the paragraphs could be loaded, a failure to load the lines is a test failure and no
  // longer a reason to skip.
  ASSERT_TRUE(lines) << lines.error();
  SCOPED_TRACE("licence lines");
  ExpectRotationLogMatchesPlain(*lines, 5);
}

// Past its budget the record is dropped and Vᵀ is made as dgesvd makes it
// (dorgbr, then dbdsqr): identical to the bit.
TEST(ComputeTruncatedSvd, RotationBudgetFallbackIsBitIdentical) {
  // A full sweep over order 240 takes 239 rotations. Budgets 0 and 1 therefore refuse the first
  // such sweep, while 500 has room for two (478) and drops a log that is already partly filled.
  const struct {
    int64_t rows, cols, budget;
  } cases[] = {{300, 240, 0}, {300, 240, 1}, {300, 240, 500}, {600, 240, 500}, {240, 300, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols) + ", budget " +
                 std::to_string(c.budget));
    const DenseMatrix x = testing::RandomMatrix(c.rows, c.cols, 31);
    const int64_t budget = c.budget;
    auto plain = ComputeThinSvd(x);
    ASSERT_TRUE(plain) << plain.error();
    auto fast = ComputeTruncatedSvd(x, 5, SvdMethod::kRotationLog, budget);
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_TRUE(SameBits(fast->sigma, plain->sigma)) << "sigma differs";
    // Compared entry by entry because the thin result has all 240 rows and the truncated one five,
    // so their arrays are laid out with different strides.
    for (int64_t i = 0; i < 5; ++i) {
      for (int64_t d = 0; d < x.cols(); ++d) {
        ASSERT_EQ(fast->vt.At(i, d), plain->vt.At(i, d)) << "entry " << i << "," << d;
      }
    }
  }
}

// Tries orders just below and at kRotationLogMinOrder, tall and wide, and then the cases where the
// method or k that was asked for is not what comes back.
TEST(ComputeTruncatedSvd, MethodChoiceAndShapes) {
  const struct {
    const char* name;
    DenseMatrix x;
    SvdMethod method;
    int64_t k;
    SvdMethod want;
    int64_t wantRows;
  } cases[] = {
      {"tall, large enough", testing::RandomMatrix(400, kRotationLogMinOrder, 41), SvdMethod::kAuto,
       5, SvdMethod::kRotationLog, 5},
      {"tall, too small to pay", testing::RandomMatrix(400, kRotationLogMinOrder - 1, 42),
       SvdMethod::kAuto, 5, SvdMethod::kSigmaVt, 5},
      {"wide, large enough", testing::RandomMatrix(kRotationLogMinOrder, 400, 43), SvdMethod::kAuto,
       5, SvdMethod::kRotationLog, 5},
      {"wide, too small to pay", testing::RandomMatrix(kRotationLogMinOrder - 1, 400, 43),
       SvdMethod::kAuto, 5, SvdMethod::kSigmaVt, 5},
      {"entries dgesvd would rescale",
       [] {
         // Scaling by 1e-160 takes entries of ordinary size far below the lower limit of about
         // 6.7e-139, so even an explicit request for the rotation log ends in SigmaVt.
         DenseMatrix x = testing::RandomMatrix(300, 220, 44);
         for (int64_t j = 0; j < x.cols(); ++j) {
           for (int64_t i = 0; i < x.rows(); ++i) x.Set(i, j, x.At(i, j) * 1e-160);
         }
         return x;
       }(),
       SvdMethod::kRotationLog, 5, SvdMethod::kSigmaVt, 5},
      {"k above min(m, N)", testing::RandomMatrix(4, 3, 45), SvdMethod::kAuto, 10,
       SvdMethod::kSigmaVt, 3},
      {"plain", testing::RandomMatrix(50, 30, 46), SvdMethod::kPlain, 4, SvdMethod::kPlain, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = ComputeThinSvd(c.x);
    ASSERT_TRUE(plain) << plain.error();
    auto svd = ComputeTruncatedSvd(c.x, c.k, c.method);
    ASSERT_TRUE(svd) << svd.error();
    EXPECT_EQ(svd->method, c.want);
    EXPECT_EQ(svd->vt.rows(), c.wantRows);
    EXPECT_EQ(svd->vt.cols(), c.x.cols());
    // Sigma is not cut to k: the 50 x 30 case asks for 4 components and still gets 30 values.
    EXPECT_EQ(svd->sigma.size(), plain->sigma.size());
    if (c.want == SvdMethod::kPlain) {
      // U's first k columns, as dgesvd gives them.
      ASSERT_EQ(svd->u.rows(), c.x.rows());
      ASSERT_EQ(svd->u.cols(), c.wantRows);
      // U is column-major, so its k columns must equal the first m * k values of the full U.
      EXPECT_TRUE(
          std::equal(svd->u.values().begin(), svd->u.values().end(), plain->u.values().begin()));
    } else {
      EXPECT_EQ(svd->u.values().size(), 0u);
    }
    // Exact equality is asked of the routes that run dgesvd itself; the rotation log may differ in
    // the last bits.
    if (c.want != SvdMethod::kRotationLog) {
      for (int64_t i = 0; i < c.wantRows; ++i) {
        for (int64_t d = 0; d < c.x.cols(); ++d) ASSERT_EQ(svd->vt.At(i, d), plain->vt.At(i, d));
      }
    }
  }
}

TEST(ComputeTruncatedSvd, Errors) {
  for (SvdMethod method : {SvdMethod::kAuto, SvdMethod::kRotationLog, SvdMethod::kSigmaVt}) {
    auto empty = ComputeTruncatedSvd(DenseMatrix(0, 3), 5, method);
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().find("0 x 3"), std::string::npos) << empty.error();
    DenseMatrix withNan = testing::RandomMatrix(300, 250, 51);
    // OutsideUnscaledRange returns true for a NaN, so neither kAuto nor an explicit kRotationLog
    // can take this matrix into the rotation log.
    withNan.Set(7, 100, std::nan(""));
    auto nan = ComputeTruncatedSvd(withNan, 5, method);
    ASSERT_FALSE(nan);
    EXPECT_EQ(nan.error(), "Failed SVD Factorisation of working matrix");
  }
}

// The LAPACK calls run on one OpenBLAS thread whatever the count outside,
// which is restored afterwards.
TEST(ComputeTruncatedSvd, SameBitsWithOneOrTwoBlasThreads) {
  const int before = BlasThreads();
  const DenseMatrix x = testing::RandomMatrix(600, 300, 61);
  SetBlasThreads(1);
  auto one = ComputeTruncatedSvd(x, 5);
  SetBlasThreads(2);
  auto two = ComputeTruncatedSvd(x, 5);
  // The count set just before the call must still stand after it, which shows that the scoped
  // setting of 1 was undone.
  EXPECT_EQ(BlasThreads(), 2);
  // Restored ahead of the assertions, so that a failure does not leave the later tests with two
  // threads.
  SetBlasThreads(before);
  ASSERT_TRUE(one && two);
  // Makes sure that the bits compared come from the rotation log and not from plain dgesvd.
  EXPECT_EQ(one->method, SvdMethod::kRotationLog);
  EXPECT_TRUE(SameBits(one->sigma, two->sigma));
  EXPECT_TRUE(SameBits(one->vt.values(), two->vt.values()));
}

}  // namespace
}  // namespace svd

/*
 * Tests the thin decomposition from several sides: its numerical quality and its bits against a
 * direct LAPACKE call over the shared table of shapes, a case small enough to solve by hand, the
 * error texts, and the handling of the OpenBLAS thread count. The thread-count comparison needs
 * OpenBLAS to start afresh with a given setting, so it runs the svd_dump program as a child
 * process twice and compares the files it writes.
 */
#include <gtest/gtest.h>
#include <lapacke.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/fileio/fileio.h"
#include "linalg/matrix/dense.h"
#include "linalg/matrix/products.h"
#include "linalg/svd/blas_threads.h"
#include "linalg/svd/svd.h"
#include "linalg/svd/test_matrices.h"

// POSIX leaves it to the program to declare this; DumpWithThreads copies the child's environment
// from it.
extern char** environ;

namespace svd {
namespace {

using matrix::DenseMatrix;

constexpr double kEps = std::numeric_limits<double>::epsilon();

using testing::RandomMatrix;
using testing::ShapeTable;

// The largest column sum of absolute values, the norm by which the residual and both orthogonality
// checks are measured.
double OneNorm(const DenseMatrix& a) {
  double best = 0;
  for (int64_t c = 0; c < a.cols(); ++c) {
    double sum = 0;
    for (int64_t r = 0; r < a.rows(); ++r) sum += std::fabs(a.At(r, c));
    best = std::max(best, sum);
  }
  return best;
}

// Works on its own copy of a; b must have at least the rows and columns of a.
DenseMatrix Minus(DenseMatrix a, const DenseMatrix& b) {
  for (int64_t c = 0; c < a.cols(); ++c) {
    for (int64_t r = 0; r < a.rows(); ++r) a.Set(r, c, a.At(r, c) - b.At(r, c));
  }
  return a;
}

DenseMatrix Identity(int64_t n) {
  DenseMatrix id(n, n);
  for (int64_t i = 0; i < n; ++i) id.Set(i, i, 1.0);
  return id;
}

TEST(ComputeThinSvd, MeetsLapackTestBounds) {
  for (const auto& shape : ShapeTable()) {
    SCOPED_TRACE(shape.name);
    // Kept const and passed by copy, since ComputeThinSvd consumes its argument and the residual
    // below still needs the original.
    const DenseMatrix x = shape.make();
    const int64_t m = x.rows();
    const int64_t n = x.cols();
    const int64_t r = std::min(m, n);
    auto svd = ComputeThinSvd(x);
    ASSERT_TRUE(svd) << svd.error();
    ASSERT_EQ(svd->u.rows(), m);
    ASSERT_EQ(svd->u.cols(), r);
    ASSERT_EQ(svd->vt.rows(), r);
    ASSERT_EQ(svd->vt.cols(), n);
    ASSERT_EQ(static_cast<int64_t>(svd->sigma.size()), r);

    for (int64_t i = 0; i < r; ++i) {
      EXPECT_GE(svd->sigma[i], 0.0) << "sigma " << i;
      if (i > 0) {
        EXPECT_LE(svd->sigma[i], svd->sigma[i - 1]) << "sigma " << i;
      }
    }

    // ||X - U S Vt||_1 / (||X||_1 max(m, N) eps); a zero X must come back exactly.
    DenseMatrix us = svd->u;
    // Scaling column c of U by sigma[c] gives U S without building a diagonal matrix.
    for (int64_t c = 0; c < r; ++c) {
      for (int64_t i = 0; i < m; ++i) us.Set(i, c, us.At(i, c) * svd->sigma[c]);
    }
    const double residual = OneNorm(Minus(x, Multiply(us, svd->vt)));
    const double xNorm = OneNorm(x);
    // A zero norm cannot be divided by, hence the separate case. Otherwise the bound grows with
    // the size: for 6 x 6 the residual may reach 30 * 6 * 2^-52, about 4e-14, of the norm of X.
    if (xNorm == 0) {
      EXPECT_EQ(residual, 0.0);
    } else {
      EXPECT_LT(residual / (xNorm * static_cast<double>(std::max(m, n)) * kEps), 30.0);
    }

    // ||U^T U - I|| / (r eps) and ||Vt Vt^T - I|| / (r eps).
    const double uOrth = OneNorm(Minus(Multiply(matrix::Transpose(svd->u), svd->u), Identity(r)));
    // The products are taken on the r x r side. The other way round, U Uᵀ is m x m with rank r,
    // which is not the identity when m > r.
    const double vOrth = OneNorm(Minus(Multiply(svd->vt, matrix::Transpose(svd->vt)), Identity(r)));
    EXPECT_LT(uOrth / (static_cast<double>(r) * kEps), 30.0);
    EXPECT_LT(vOrth / (static_cast<double>(r) * kEps), 30.0);
  }
}

TEST(ComputeThinSvd, BitIdenticalToDirectDgesvd) {
  for (const auto& shape : ShapeTable()) {
    SCOPED_TRACE(shape.name);
    const DenseMatrix x = shape.make();
    const auto m = static_cast<lapack_int>(x.rows());
    const auto n = static_cast<lapack_int>(x.cols());
    const lapack_int r = std::min(m, n);
    // a is a copy because dgesvd overwrites its input. superb needs r - 1 entries; the max keeps
    // one for r = 1, so data() points at real storage.
    std::vector<double> a = x.values(), s(r), u(static_cast<std::size_t>(m) * r),
                        vt(static_cast<std::size_t>(r) * n), superb(std::max(1, r - 1));
    lapack_int info;
    {
      // The block ends the one-thread setting before ComputeThinSvd makes its own, so the two
      // calls are held to one thread independently.
      ScopedBlasThreads oneThread(1);
      info = LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'S', 'S', m, n, a.data(), m, s.data(), u.data(), m,
                            vt.data(), r, superb.data());
    }
    ASSERT_EQ(info, 0);

    auto svd = ComputeThinSvd(x);
    ASSERT_TRUE(svd) << svd.error();
    EXPECT_EQ(std::memcmp(svd->u.data(), u.data(), u.size() * sizeof(double)), 0) << "U differs";
    EXPECT_EQ(std::memcmp(svd->sigma.data(), s.data(), s.size() * sizeof(double)), 0)
        << "sigma differs";
    EXPECT_EQ(std::memcmp(svd->vt.data(), vt.data(), vt.size() * sizeof(double)), 0)
        << "Vt differs";
  }
}

TEST(ComputeThinSvd, KnownDecomposition) {
  // diag(3, 2) with its rows swapped: singular values 3, 2, largest first.
  auto svd = ComputeThinSvd(*DenseMatrix::FromRowMajor(2, 2, {0, 2, 3, 0}));
  ASSERT_TRUE(svd) << svd.error();
  // The input is 0 2 / 3 0, and the comparison is exact: no rounding is tolerated on this matrix.
  // The 3 sits in row 1, column 0, so the first left vector is ±e1 and the first right vector ±e0,
  // counting from 0.
  EXPECT_EQ(svd->sigma, (std::vector<double>{3, 2}));
  EXPECT_EQ(std::fabs(svd->u.At(1, 0)), 1.0);
  EXPECT_EQ(std::fabs(svd->vt.At(0, 0)), 1.0);
  EXPECT_EQ(svd->u.At(1, 0) * svd->vt.At(0, 0), 1.0);  // signs pair up: U S Vt gives back +3
}

TEST(ComputeThinSvd, Errors) {
  for (auto [rows, cols] : {std::pair<int64_t, int64_t>{0, 3}, {3, 0}, {0, 0}}) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    auto svd = ComputeThinSvd(DenseMatrix(rows, cols));
    ASSERT_FALSE(svd);
    // The message must name the shape, for instance "0 x 3".
    EXPECT_NE(svd.error().find(std::to_string(rows) + " x " + std::to_string(cols)),
              std::string::npos)
        << svd.error();
  }
  // A valid shape, so that only the NaN can cause the failure.
  DenseMatrix withNan = RandomMatrix(4, 3, 16);
  withNan.Set(2, 1, std::nan(""));
  auto svd = ComputeThinSvd(withNan);
  ASSERT_FALSE(svd);
  // Spelled out rather than taken from kSvdFailed, so a change to that text fails here.
  EXPECT_EQ(svd.error(), "Failed SVD Factorisation of working matrix");
}

TEST(ComputeThinSvd, RestoresTheBlasThreadCount) {
  const int before = BlasThreads();
  // Starting from 2 shows that the count is put back, as the factorisation itself runs on 1; the
  // second round shows that the value restored is the caller's and not a fixed 2.
  SetBlasThreads(2);
  ASSERT_TRUE(ComputeThinSvd(RandomMatrix(5, 4, 17)));
  EXPECT_EQ(BlasThreads(), 2);
  SetBlasThreads(1);
  ASSERT_TRUE(ComputeThinSvd(RandomMatrix(5, 4, 17)));
  EXPECT_EQ(BlasThreads(), 1);
  SetBlasThreads(before);
}

// Runs svd_dump with OPENBLAS_NUM_THREADS=threads and returns what it wrote.
std::string DumpWithThreads(const std::string& dir, int threads) {
  const std::string out = dir + "/dump" + std::to_string(threads);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The lengths include the "=", so only these exact names match. OpenBLAS also reads the other
    // two variables, and an inherited OPENBLAS_NUM_THREADS would leave two entries of that name.
    if (std::strncmp(*e, "OPENBLAS_NUM_THREADS=", 21) != 0 &&
        std::strncmp(*e, "GOTO_NUM_THREADS=", 17) != 0 &&
        std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) {
      env.push_back(*e);
    }
  }
  env.push_back("OPENBLAS_NUM_THREADS=" + std::to_string(threads));
  std::vector<char*> envp;
  // Taken only once env is complete: a later push_back could move the strings and leave these
  // pointers dangling. The list must end in a null pointer.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = SVD_DUMP_PATH;
  // With OUT as the sole argument svd_dump uses its default 600 x 400 shape, on which the size
  // expected by the test below rests.
  std::vector<char*> argv = {program.data(), const_cast<char*>(out.c_str()), nullptr};

  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    // ASSERT macros cannot be used in a function that returns a value, so failures are recorded
    // here and the empty string then fails the caller's size check.
    ADD_FAILURE() << "cannot start " << program;
    return "";
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // WEXITSTATUS means something only for a child that exited by itself, so WIFEXITED is tested
  // first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << program << " failed with status " << status;
    return "";
  }
  auto bytes = fileio::ReadWholeFile(out);
  if (!bytes) ADD_FAILURE() << bytes.error();
  return bytes.value_or("");
}

int64_t Int64At(const std::string& bytes, std::size_t offset) {
  int64_t v = 0;
  // memcpy reads the number whatever its alignment; the caller must have checked that offset + 8
  // bytes are there.
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// OpenBLAS splits large products over its threads; the factorisation must not
// change by a bit between one and two threads.
TEST(ComputeThinSvd, SameBitsWithOneOrTwoBlasThreads) {
  // A writable array, because mkdtemp replaces the X's in place with the name it chose.
  char tmpl[] = "/tmp/svd_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string one = DumpWithThreads(dir, 1);
  const std::string two = DumpWithThreads(dir, 2);
  std::filesystem::remove_all(dir);

  // Two int64 counts (16 bytes), then U 600 x 400, 400 singular values and Vt 400 x 400: 16 +
  // 400400 * 8 = 3203216 bytes.
  const std::size_t expected = 16 + (600 * 400 + 400 + 400 * 400) * sizeof(double);
  ASSERT_EQ(one.size(), expected);
  ASSERT_EQ(two.size(), expected);
  // The environment reached OpenBLAS, and the count was restored afterwards.
  EXPECT_EQ(Int64At(one, 0), 1);
  EXPECT_EQ(Int64At(two, 0), 2);
  EXPECT_EQ(Int64At(two, 8), 2);
  // Starts at byte 16 because the thread counts ahead of it differ between the two runs by design.
  EXPECT_TRUE(one.compare(16, std::string::npos, two, 16, std::string::npos) == 0)
      << "U, sigma or Vt differ between one and two BLAS threads";
}

}  // namespace
}  // namespace svd

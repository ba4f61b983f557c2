/*
 * Supplies the factorisation tests with reproducible inputs and a bitwise comparison. Every random
 * matrix draws from a generator of its own, started from the seed it is given, so its entries do
 * not depend on what was built before it. The builders turn those draws into dense, mostly zero or
 * prescribed-spectrum matrices, and the table wraps each one in a function, so a matrix is
 * computed only when a test calls make.
 */
#include "linalg/svd/test_matrices.h"

#include <cmath>
#include <cstring>

#include "linalg/matrix/products.h"

namespace svd::testing {

bool SameBits(const std::vector<double>& a, const double* b, std::size_t count) {
  // The size test comes first so that memcmp cannot read past a; count == 0 skips memcmp because
  // an empty vector's data() may be null. Bytes are stricter than ==: 0.0 and -0.0 count as
  // different.
  return a.size() == count && (count == 0 || std::memcmp(a.data(), b, count * sizeof(double)) == 0);
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return SameBits(a, b.data(), b.size());
}
namespace {

// splitmix64 mapped to [-1, 1).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  double Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // 53 bits convert to double exactly, and times 2^-52 they fall in [0, 2). So z >> 11 = 0 gives
    // -1, 2^52 gives 0, and the largest, 2^53 - 1, gives 1 - 2^-52.
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
  }

 private:
  uint64_t state_;
};

// The Householder reflection I - 2 v vᵀ / (vᵀ v) for a random v: orthogonal.
DenseMatrix RandomReflection(int64_t n, uint64_t seed) {
  Random rng(seed);
  std::vector<double> v(static_cast<std::size_t>(n));
  double vv = 0;
  for (double& x : v) {
    x = rng.Next();
    vv += x * x;
  }
  DenseMatrix h(n, n);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      h.Set(i, j,
            (i == j ? 1.0 : 0.0) -
                2 * v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(j)] / vv);
    }
  }
  return h;
}

// A term-document-like matrix: mostly zeros, small positive weights.
DenseMatrix SparseLike(int64_t rows, int64_t cols, uint64_t seed, double density = 0.2) {
  Random rng(seed);
  DenseMatrix m(rows, cols);
  for (int64_t c = 0; c < cols; ++c) {
    for (int64_t r = 0; r < rows; ++r) {
      const double u = (rng.Next() + 1) / 2;
      // One draw decides both whether the entry is kept and its weight: u = 0.15 under density 0.2
      // gives log(2.2) * 2, about 1.58. Under density 0.05 the second factor is always 1.
      if (u < density) m.Set(r, c, std::log(1.0 + 8 * u) * (1 + static_cast<int>(10 * u)));
    }
  }
  return m;
}

// U diag(values) Vᵀ with random orthogonal U (rows x rows) and V (cols x cols).
DenseMatrix WithSingularValues(int64_t rows, int64_t cols, const std::vector<double>& values,
                               uint64_t seed) {
  DenseMatrix s(rows, cols);
  // values may hold at most min(rows, cols) entries; places on the diagonal beyond them stay zero.
  for (std::size_t i = 0; i < values.size(); ++i)
    s.Set(static_cast<int64_t>(i), static_cast<int64_t>(i), values[i]);
  // A reflection is symmetric, so the right factor needs no transpose. It takes seed + 1 so that
  // the two factors differ even when rows == cols.
  return Multiply(Multiply(RandomReflection(rows, seed), s), RandomReflection(cols, seed + 1));
}

}  // namespace

DenseMatrix RandomMatrix(int64_t rows, int64_t cols, uint64_t seed) {
  Random rng(seed);
  DenseMatrix m(rows, cols);
  // The loop order settles which draw lands where: swapping the loops would give other matrices
  // for the same seeds.
  for (int64_t c = 0; c < cols; ++c) {
    for (int64_t r = 0; r < rows; ++r) m.Set(r, c, rng.Next());
  }
  return m;
}

std::vector<NamedMatrix> ShapeTable() {
  return {
      {"square 6 x 6", [] { return RandomMatrix(6, 6, 1); }},
      {"tall 9 x 4 (QR first)", [] { return RandomMatrix(9, 4, 2); }},
      {"wide 4 x 9 (LQ first)", [] { return RandomMatrix(4, 9, 3); }},
      {"barely tall 7 x 6", [] { return RandomMatrix(7, 6, 4); }},
      {"barely wide 6 x 7", [] { return RandomMatrix(6, 7, 5); }},
      {"1 x 1", [] { return *DenseMatrix::FromRowMajor(1, 1, {-3.5}); }},
      {"1 x 8", [] { return RandomMatrix(1, 8, 6); }},
      {"8 x 1 (N = 1)", [] { return RandomMatrix(8, 1, 7); }},
      {"rank 2, 8 x 6", [] { return Multiply(RandomMatrix(8, 2, 8), RandomMatrix(2, 6, 9)); }},
      {"repeated singular values 3, 3, 3, 1, 1",
       [] {
         return WithSingularValues(6, 5, {3, 3, 3, 1, 1}, 10);
       }},
      {"zero column 6 x 5",
       [] {
         DenseMatrix m = RandomMatrix(6, 5, 12);
         // The zero column limits the rank to 4, so one of the five singular values is zero up to
         // rounding.
         for (int64_t r = 0; r < 6; ++r) m.Set(r, 2, 0.0);
         return m;
       }},
      {"all zero 4 x 3", [] { return DenseMatrix(4, 3); }},
      {"term-document-like 40 x 15", [] { return SparseLike(40, 15, 13); }},
      {"159 x 100 (just below the QR crossover)", [] { return SparseLike(159, 100, 14); }},
      {"160 x 100 (at the QR crossover)", [] { return SparseLike(160, 100, 15); }},
      {"100 x 160 (at the LQ crossover)", [] { return SparseLike(100, 160, 16); }},
      {"100 x 159 (just below the LQ crossover)", [] { return SparseLike(100, 159, 17); }},
      {"square 250 x 250, term-document-like", [] { return SparseLike(250, 250, 18); }},
      {"tall 300 x 240, direct reduction", [] { return RandomMatrix(300, 240, 19); }},
      {"tall 700 x 230, QR first, term-document-like",
       [] { return SparseLike(700, 230, 20, 0.05); }},
      {"wide 230 x 420, term-document-like", [] { return SparseLike(230, 420, 21); }},
      {"rank 30, 400 x 210",
       [] { return Multiply(RandomMatrix(400, 30, 22), RandomMatrix(30, 210, 23)); }},
      {"repeated singular values, 260 x 210",
       [] {
         std::vector<double> values(210);
         // Gives 7 values of 5.0, 143 of 2.0 and 60 of 0.5: 210 in all, already in decreasing
         // order.
         for (std::size_t i = 0; i < values.size(); ++i)
           values[i] = i < 7 ? 5.0 : (i < 150 ? 2.0 : 0.5);
         return WithSingularValues(260, 210, values, 24);
       }},
      {"zero columns, 500 x 220",
       [] {
         DenseMatrix m = SparseLike(500, 220, 26, 0.1);
         // The first, the last and two inner columns, which leaves a rank of at most 216.
         for (int64_t c : {0, 17, 100, 219}) {
           for (int64_t r = 0; r < 500; ++r) m.Set(r, c, 0.0);
         }
         return m;
       }},
  };
}

}  // namespace svd::testing

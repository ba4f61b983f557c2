// svd_dump OUT [ROWS COLS]: factorises a fixed pseudo-random ROWS x COLS matrix
// (600 x 400 by default) with ComputeThinSvd and writes to OUT, as raw native
// bytes: the OpenBLAS thread count at start-up and after the factorisation
// (two int64), then U, sigma and Vt. Used by the thread-count test.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "base/fileio/fileio.h"
#include "linalg/matrix/dense.h"
#include "linalg/svd/blas_threads.h"
#include "linalg/svd/svd.h"

namespace {

// splitmix64, mapped to [-1, 1) through the top 53 bits.
double NextValue(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

std::string_view Bytes(const void* p, std::size_t n) { return {static_cast<const char*>(p), n}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: svd_dump OUT [ROWS COLS]\n";
    return 64;
  }
  const int64_t rows = argc == 4 ? std::atoll(argv[2]) : 600;
  const int64_t cols = argc == 4 ? std::atoll(argv[3]) : 400;
  const int64_t threadsAtStart = svd::BlasThreads();

  matrix::DenseMatrix x(rows, cols);
  uint64_t state = 20240611;
  for (int64_t c = 0; c < cols; ++c) {
    for (int64_t r = 0; r < rows; ++r) x.Set(r, c, NextValue(state));
  }
  auto svd = svd::ComputeThinSvd(std::move(x));
  if (!svd) {
    std::cerr << svd.error() << "\n";
    return 1;
  }
  const int64_t threadsAfter = svd::BlasThreads();

  std::string out;
  out.append(Bytes(&threadsAtStart, sizeof threadsAtStart));
  out.append(Bytes(&threadsAfter, sizeof threadsAfter));
  out.append(Bytes(svd->u.data(), svd->u.values().size() * sizeof(double)));
  out.append(Bytes(svd->sigma.data(), svd->sigma.size() * sizeof(double)));
  out.append(Bytes(svd->vt.data(), svd->vt.values().size() * sizeof(double)));
  if (auto w = fileio::WriteWholeFile(argv[1], out, 0644); !w) {
    std::cerr << w.error() << "\n";
    return 1;
  }
  return 0;
}

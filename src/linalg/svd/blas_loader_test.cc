// LoadBlas in a program that does not link OpenBLAS and LAPACKE (this test
// links trc_blas_loader, as the companion does): nothing is loaded before it,
// a shortage of address space is an error value with nothing loaded, and once
// loaded the libraries factorise through the forwarders, OpenBLAS without a
// thread pool of its own and the caller with its CPUs back. Each test runs in
// a process of its own.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "linalg/svd/blas_library.h"
#include "linalg/svd/blas_threads.h"
#include "linalg/svd/svd.h"

namespace svd {
namespace {

bool OpenBlasLoaded() {
  void* handle = dlopen(TRC_OPENBLAS_SONAME, RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

int ThreadsOfThisProcess() {
  int threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) threads += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return threads;
}

// The address space this process maps now, in bytes.
rlim_t MappedNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) << 10;
  }
  return 0;
}

// In a child: LoadBlas with less room than the libraries map (about 48 MB).
// 0 when it fails as it should.
int LoadUnderALimit() {
  const rlim_t limit = MappedNow() + (rlim_t{32} << 20);
  const rlimit as = {limit, limit};
  if (setrlimit(RLIMIT_AS, &as) != 0) return 3;
  auto loaded = LoadBlas();
  if (loaded || loaded.error() != kOutOfMemory) return 4;
  return OpenBlasLoaded() ? 5 : 0;
}

TEST(LoadBlas, AShortageOfAddressSpaceIsAnErrorWithNothingLoaded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's runtime maps more as it goes than the limit leaves";
#endif
  ASSERT_FALSE(OpenBlasLoaded()) << "the test program links OpenBLAS";
  EXPECT_EXIT(_exit(LoadUnderALimit()), ::testing::ExitedWithCode(0), "");
}

TEST(LoadBlas, FactorisesWithoutAThreadPoolAndGivesTheCpusBack) {
  ASSERT_FALSE(OpenBlasLoaded());
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const int threadsBefore = ThreadsOfThisProcess();
  ASSERT_TRUE(ReserveFactorisationBuffer());  // loads the libraries first
  EXPECT_TRUE(OpenBlasLoaded());
  EXPECT_TRUE(LoadBlas()) << "a second call does nothing";
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after)) << CPU_COUNT(&after) << " of " << CPU_COUNT(&before);
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore) << "OpenBLAS started threads of its own";
  EXPECT_EQ(BlasThreads(), 1);

  // [[3, 0], [4, 5]]: XᵀX = [[25, 20], [20, 25]], eigenvalues 45 and 5.
  auto x = matrix::DenseMatrix::FromRowMajor(2, 2, {3, 0, 4, 5});
  ASSERT_TRUE(x) << x.error();
  auto svd = ComputeThinSvd(*x);
  ASSERT_TRUE(svd) << svd.error();
  ASSERT_EQ(svd->sigma.size(), 2u);
  EXPECT_NEAR(svd->sigma[0], 3 * std::sqrt(5.0), 1e-14);
  EXPECT_NEAR(svd->sigma[1], std::sqrt(5.0), 1e-14);
  for (int64_t r = 0; r < 2; ++r) {
    for (int64_t c = 0; c < 2; ++c) {
      double sum = 0;
      for (int64_t k = 0; k < 2; ++k) sum += svd->u.At(r, k) * svd->sigma[k] * svd->vt.At(k, c);
      EXPECT_NEAR(sum, x->At(r, c), 1e-13) << r << " " << c;
    }
  }
}

}  // namespace
}  // namespace svd

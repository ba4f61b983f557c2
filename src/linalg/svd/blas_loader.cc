// LoadBlas for a program that does not link OpenBLAS and LAPACKE
// (svd/blas_library.h): loads them on the first call, with the care the
// start-up of a program that links them takes (svd/blas_startup.h).
//
// - Room first. A library that loads into too little room may fail inside
//   its initialiser (libgfortran's crashes there), past any chance of an
//   error value: when a probe of the room the libraries need cannot be
//   mapped, nothing is loaded and the answer is "out of memory".
// - No thread pool. OpenBLAS's initialiser runs inside dlopen, on the calling
//   thread, and starts a pool sized by the CPUs that thread may use: the
//   thread is shown one CPU for the time of the loading (svd/one_cpu).
// - Interposition kept. The libraries are loaded into the global scope and
//   every function is looked up there, as the dynamic linker binds a program
//   that links them: a library preloaded over one of them (the fault tests'
//   dgesvd_) still comes first.
#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linalg/svd/blas_library.h"
#include "linalg/svd/blas_table.h"
#include "linalg/svd/one_cpu.h"
#include "linalg/svd/svd.h"

namespace svd {
namespace blas_table {

Table table;
bool loaded = false;

}  // namespace blas_table

namespace {

// The libraries, by the names a program linking them records (their
// SONAMEs, found at configure time). Loading OpenBLAS first makes it the
// BLAS that LAPACKE's own dependencies bind to.
constexpr const char* kLibraries[] = {TRC_OPENBLAS_SONAME, TRC_LAPACKE_SONAME};

// The address space the loading needs free: the libraries' mappings (about
// 48 MB with their dependencies) and what their initialisers allocate, with
// room to spare. The work buffer, mapped next, is checked on its own
// (ReserveBlasBuffers): where the libraries fit and it does not, the answer
// is the same "out of memory".
constexpr std::size_t kRoomNeeded = std::size_t{64} << 20;

bool RoomForLibraries() {
  void* probe =
      ::mmap(nullptr, kRoomNeeded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, kRoomNeeded);
  return true;
}

std::expected<void, std::string> Open(const char* library) {
  if (::dlopen(library, RTLD_NOW | RTLD_GLOBAL) != nullptr) return {};
  const char* why = ::dlerror();
  const std::string_view text = why != nullptr ? why : "";
  if (text.find("Cannot allocate memory") != std::string_view::npos ||
      text.find("failed to map segment") != std::string_view::npos) {
    return std::unexpected(std::string(kOutOfMemory));
  }
  return std::unexpected("cannot load " + std::string(library) + ": " + std::string(text));
}

std::expected<void, std::string> LoadLibraries() {
  if (!RoomForLibraries()) return std::unexpected(std::string(kOutOfMemory));
  cpu_set_t cpus;
  const bool narrowed = ShowOneCpu(&cpus);
  std::expected<void, std::string> opened;
  for (const char* library : kLibraries) {
    opened = Open(library);
    if (!opened) break;
  }
  if (narrowed) RestoreCpus(cpus);
  if (!opened) return opened;
  // Each function as the dynamic linker would bind it, never the forwarder
  // of its name (hidden, so not found).
  blas_table::Table found;
#define TRC_BLAS_FIND(name)                                                                \
  found.name = reinterpret_cast<decltype(found.name)>(::dlsym(RTLD_DEFAULT, #name));       \
  if (found.name == nullptr || found.name == &::name) {                                    \
    return std::unexpected(std::string("the loaded OpenBLAS and LAPACKE have no " #name)); \
  }
  TRC_BLAS_TABLE(TRC_BLAS_FIND)
#undef TRC_BLAS_FIND
  blas_table::table = found;
  blas_table::loaded = true;
  return {};
}

}  // namespace

std::expected<void, std::string> LoadBlas() {
  if (blas_table::loaded) return {};
  return LoadLibraries();
}

namespace blas_table {

void LoadOrExit() {
  if (auto done = LoadBlas(); !done) {
    const std::string message =
        std::string(program_invocation_short_name) + ": " + done.error() + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message.data(), message.size());
    std::_Exit(2);
  }
}

}  // namespace blas_table
}  // namespace svd

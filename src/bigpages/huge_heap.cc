#include "bigpages/huge_heap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace bigpages {
namespace {

constexpr std::string_view kTunable = "glibc.malloc.hugetlb";

// Whether the kernel's transparent huge pages are "always" or "madvise".
bool KernelHasHugePages() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string modes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return modes.find("[always]") != std::string::npos ||
         modes.find("[madvise]") != std::string::npos;
}

}  // namespace

std::optional<std::string> TunablesWithHugeHeap(const char* current) {
  const std::string setting = std::string(kTunable) + "=1";
  if (current == nullptr || *current == '\0') return setting;
  // A list of name=value items separated by colons.
  const std::string_view list(current);
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(':', at), list.size());
    const std::string_view item = list.substr(at, end - at);
    if (item.starts_with(kTunable) && item.substr(kTunable.size()).starts_with('=')) {
      return std::nullopt;
    }
    at = end + 1;
  }
  return std::string(list) + ":" + setting;
}

void RunOnHugeHeap(char** argv) noexcept {
  try {
    const char* current = std::getenv("GLIBC_TUNABLES");
    const std::optional<std::string> tunables = TunablesWithHugeHeap(current);
    if (!tunables || !KernelHasHugePages()) return;
    const std::string before = current == nullptr ? std::string() : std::string(current);
    if (setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Still here: the program goes on with the environment it had.
    if (current == nullptr) {
      unsetenv("GLIBC_TUNABLES");
    } else {
      setenv("GLIBC_TUNABLES", before.c_str(), 1);
    }
  } catch (...) {
    // No memory for the strings: go on as we are.
  }
}

}  // namespace bigpages

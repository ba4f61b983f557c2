// sysmemory: how much more memory this process may take, by what the system
// says now: the kernel's estimate of the memory it can hand out without
// swapping (MemAvailable in /proc/meminfo), the memory limit of the process's
// cgroup and of every cgroup above it (cgroup v2: memory.max less
// memory.current), and the address-space limit (RLIMIT_AS, `ulimit -v`, less
// the address space mapped now). Each figure is a bound; the tightest one
// known is what there is. A figure that cannot be read is left out, never
// guessed.
#ifndef TRC_SYSMEMORY_AVAILABLE_MEMORY_H_
#define TRC_SYSMEMORY_AVAILABLE_MEMORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysmemory {

enum class Source {
  kMemAvailable,  // /proc/meminfo
  kCgroup,        // memory.max of the process's cgroup or one above it
  kAddressSpace,  // RLIMIT_AS
};

// How a message names the source: "MemAvailable in /proc/meminfo", ...
std::string_view SourceName(Source source);

struct Bound {
  Source source = Source::kMemAvailable;
  uint64_t bytes = 0;
};

struct Available {
  std::vector<Bound> bounds;  // the figures that could be read
  // The smallest bound (the first of equal ones), or none when none is known.
  std::optional<Bound> Tightest() const;
};

// The figures of this process, read now.
Available Measure();

// The pieces Measure reads, for tests. MemAvailable from the text of
// /proc/meminfo ("MemAvailable:  123 kB"), in bytes.
std::optional<uint64_t> ParseMemAvailable(std::string_view meminfo);
// A cgroup v2 memory.max or memory.current: a number of bytes; "max" (no
// limit) and anything else give none.
std::optional<uint64_t> ParseCgroupBytes(std::string_view text);
// The cgroup v2 path of the process from /proc/self/cgroup (the "0::PATH"
// line), or none.
std::optional<std::string> ParseCgroupPath(std::string_view procSelfCgroup);

}  // namespace sysmemory

#endif  // TRC_SYSMEMORY_AVAILABLE_MEMORY_H_

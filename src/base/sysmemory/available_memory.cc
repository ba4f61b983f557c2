/*
 * Collects up to three independent bounds on the memory the process can still take, by reading
 * /proc and /sys and asking for the address-space limit. Measure runs the readers and keeps each
 * figure that came back; Tightest then picks the smallest. Absence travels as an empty optional
 * from the number parser upwards, so an unreadable or unlimited source adds no bound, whereas a
 * bound of zero means that nothing is left.
 */
#include "base/sysmemory/available_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace sysmemory {
namespace {

// A small file of /proc or /sys whole, or none when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // Reads to the end of the stream instead of asking for a size first, because files in /proc
  // commonly report a size of zero. The extra parentheses keep the line from being parsed as a
  // function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::string_view Trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\n");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\n");
  return text.substr(begin, end - begin + 1);
}

std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: from_chars stops at the first other character, so "12 kB" fails
  // the end test, and a number beyond 64 bits sets the error. This is also how "max" becomes none.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The tightest limit less use of the process's cgroup and those above it, up
// to the root of the cgroup file system as the process sees it.
std::optional<uint64_t> CgroupLeft() {
  const auto self = ReadSmallFile("/proc/self/cgroup");
  if (!self) return std::nullopt;
  const auto path = ParseCgroupPath(*self);
  if (!path) return std::nullopt;
  std::optional<uint64_t> left;
  std::string dir = *path;
  // Climbs one directory per round, so "/a/b" is followed by "/a" and then "/". Every level counts
  // because a parent's limit also binds its children, even when the child has none of its own.
  for (;;) {
    const std::string base = "/sys/fs/cgroup" + (dir == "/" ? std::string() : dir);
    const auto max = ReadSmallFile(base + "/memory.max");
    const auto limit = max ? ParseCgroupBytes(*max) : std::nullopt;
    if (limit) {
      const auto current = ReadSmallFile(base + "/memory.current");
      const uint64_t used = current ? ParseCgroupBytes(*current).value_or(0) : 0;
      // Use can exceed the limit, for example after the limit was lowered, and the unsigned
      // subtraction would then wrap to a huge figure.
      const uint64_t here = *limit > used ? *limit - used : 0;
      left = left ? std::min(*left, here) : here;
    }
    if (dir == "/" || dir.empty()) break;
    const std::size_t slash = dir.rfind('/');
    // A slash at position 0 means the parent is the root, which must become "/" and not an empty
    // string, so that the root is visited before the loop ends.
    dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
  }
  return left;
}

// RLIMIT_AS less the address space mapped now (the first figure of
// /proc/self/statm, in pages), when a limit is set.
std::optional<uint64_t> AddressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  uint64_t mapped = 0;
  if (const auto statm = ReadSmallFile("/proc/self/statm")) {
    std::istringstream in(*statm);
    uint64_t pages = 0;
    // statm counts pages, so 1000 pages of 4096 bytes are 4096000 bytes mapped.
    if (in >> pages) mapped = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  }
  const auto cap = static_cast<uint64_t>(limit.rlim_cur);
  return cap > mapped ? cap - mapped : 0;
}

}  // namespace

std::string_view SourceName(Source source) {
  switch (source) {
    case Source::kMemAvailable:
      return "MemAvailable in /proc/meminfo";
    case Source::kCgroup:
      return "the cgroup's memory.max";
    case Source::kAddressSpace:
      return "the address-space limit, ulimit -v";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::optional<Bound> Available::Tightest() const {
  std::optional<Bound> best;
  for (const Bound& b : bounds) {
    // The strict comparison keeps the earlier of two equal bounds, so the order in which Measure
    // adds them decides which source is named.
    if (!best || b.bytes < best->bytes) best = b;
  }
  return best;
}

Available Measure() {
  Available available;
  if (const auto meminfo = ReadSmallFile("/proc/meminfo")) {
    if (const auto bytes = ParseMemAvailable(*meminfo)) {
      available.bounds.push_back({Source::kMemAvailable, *bytes});
    }
  }
  if (const auto bytes = CgroupLeft()) available.bounds.push_back({Source::kCgroup, *bytes});
  if (const auto bytes = AddressSpaceLeft()) {
    available.bounds.push_back({Source::kAddressSpace, *bytes});
  }
  return available;
}

std::optional<uint64_t> ParseMemAvailable(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    const std::string_view line = meminfo.substr(at, end - at);
    // Moves on before the line is tested, so the continue below cannot loop forever.
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    std::string_view rest = Trim(line.substr(kKey.size()));
    if (!rest.ends_with("kB")) return std::nullopt;
    const auto kib = Number(Trim(rest.substr(0, rest.size() - 2)));
    if (!kib) return std::nullopt;
    // The kernel's kB here is 1024 bytes: 15728640 kB gives 16106127360.
    return *kib * 1024;
  }
  return std::nullopt;
}

std::optional<uint64_t> ParseCgroupBytes(std::string_view text) { return Number(Trim(text)); }

std::optional<std::string> ParseCgroupPath(std::string_view procSelfCgroup) {
  std::size_t at = 0;
  while (at < procSelfCgroup.size()) {
    std::size_t end = procSelfCgroup.find('\n', at);
    if (end == std::string_view::npos) end = procSelfCgroup.size();
    const std::string_view line = procSelfCgroup.substr(at, end - at);
    at = end + 1;
    // The match includes the path's leading slash and substr(3) keeps it, so "0::/a" gives "/a".
    // Version 1 lines such as "12:memory:/old" are skipped.
    if (line.starts_with("0::/")) return std::string(line.substr(3));
  }
  return std::nullopt;
}

}  // namespace sysmemory

// fuzz_check: the assertion of the fuzz targets. A failed check prints the
// condition and an optional printf-style note, then aborts, which libFuzzer
// reports as a crash (saving the input) and the replay driver as a failed
// test.
#ifndef TRC_FUZZ_FUZZ_CHECK_H_
#define TRC_FUZZ_FUZZ_CHECK_H_

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzz_check {

inline void Note() {}

[[gnu::format(printf, 1, 2)]] inline void Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

}  // namespace fuzz_check

#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      fuzz_check::Note(__VA_ARGS__);                                                \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

#endif  // TRC_FUZZ_FUZZ_CHECK_H_

// result_classifier: the companion of train_result_classifiers, with the
// subcommands check, score, evaluate, export and train. See app.h.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "result_classifier/app.h"

namespace {

// Threads that run short at the same moment say so once: the first writes
// the message and ends the process, the others wait for that end.
[[noreturn]] void OutOfMemory() {
  static std::atomic_flag said = ATOMIC_FLAG_INIT;
  if (said.test_and_set()) {
    for (;;) pause();
  }
  static constexpr char kMessage[] = "result_classifier: out of memory\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(2);
}

// Before the program's static initialisers (the subcommands register
// themselves then), so that an allocation failing there ends in the message
// too.
[[gnu::constructor(101)]] void HandleOutOfMemory() { std::set_new_handler(OutOfMemory); }

}  // namespace

int main(int argc, char** argv) {
  // OpenBLAS is not loaded at start: a subcommand that factorises loads it
  // and takes its work buffer just before it does (svd/blas_library.h).
  // Under an address-space limit, every thread shares malloc's one arena: a
  // thread's arena of its own reserves 64 MiB of address space at its first
  // allocation, and whether a run fits would otherwise depend on which of
  // its threads allocated first.
  if (rlimit as; getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 1);
  }
  // A file-size limit (ulimit -f) then fails the write with a message, and a
  // file being replaced is left whole with nothing beside it, instead of the
  // process ending at once.
  signal(SIGXFSZ, SIG_IGN);
  // The large blocks (the texts, the features, the matrix) come from the
  // big-pages allocator, which throws std::bad_alloc without the handler.
  try {
    return result_classifier::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
}

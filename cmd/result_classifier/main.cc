// result_classifier: the companion of train_result_classifiers, with the
// subcommands check, score, evaluate, export and train. See app.h.
#include <signal.h>
#include <unistd.h>

#include <new>

#include "result_classifier/app.h"

namespace {

[[noreturn]] void OutOfMemory() {
  static constexpr char kMessage[] = "result_classifier: out of memory\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // OpenBLAS is not loaded at start: a subcommand that factorises loads it
  // and takes its work buffer just before it does (svd/blas_library.h).
  std::set_new_handler(OutOfMemory);
  // A file-size limit (ulimit -f) then fails the write with a message, and a
  // file being replaced is left whole with nothing beside it, instead of the
  // process ending at once.
  signal(SIGXFSZ, SIG_IGN);
  return result_classifier::Main(argc, argv);
}

// result_classifier: the companion of train_result_classifiers, with the
// subcommands check, score, evaluate, export and train. See app.h.
#include <signal.h>
#include <unistd.h>

#include <new>

#include "linalg/svd/blas_startup.h"
#include "result_classifier/app.h"

namespace {

[[noreturn]] void OutOfMemory() {
  static constexpr char kMessage[] = "result_classifier: out of memory\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // As in the trainer, no OpenBLAS thread pool; its work buffer is taken
  // only by a subcommand that factorises, just before it does.
  svd::StartBlas();
  std::set_new_handler(OutOfMemory);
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

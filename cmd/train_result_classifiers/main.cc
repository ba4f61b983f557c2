// train_result_classifiers: trains the result classifier from
// data/pair_output_1.csv and writes data/clf.weights and data/tfidf.weights.
// Arguments and the environment are not read.
//
// Kept name: the folder cmd/train_result_classifiers and the command's name,
// which scripts, the install step and deployed jobs call; its output, files
// and exit statuses never change, not by a byte.
#include <unistd.h>

#include <new>

#include "linalg/svd/blas_startup.h"
#include "linalg/svd/svd.h"
#include "train_result_classifiers/run.h"

namespace {

// A failed allocation (a corpus whose dense term-document copy does not fit,
// say) is a fatal stop like any other error rather than an uncaught
// std::bad_alloc. The message is written without allocating.
[[noreturn]] void OutOfMemory() {
  static constexpr char kMessage[] = "panic: out of memory\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(2);
}

}  // namespace

int main() {
  // OpenBLAS's work buffer is taken now, before anything is read: a run that
  // cannot have it ends here, whatever its input.
  svd::StartBlas();
  if (!svd::ReserveFactorisationBuffer()) OutOfMemory();
  std::set_new_handler(OutOfMemory);
  TrainResultClassifiersGo();
  return 0;
}

/* fault_shim: a shared library that the fault tests preload (LD_PRELOAD) into
 * the command to make system and LAPACK calls fail that cannot be made to fail
 * from outside. Without its variables set it changes nothing.
 *
 *   TRC_FAULT_CLOSE=<path>  close() of a descriptor open on a file whose
 *                           absolute path ends in "/<path>" closes it, then
 *                           fails with EIO ("input/output error").
 *   TRC_FAULT_FSYNC=<path>  fsync() of a descriptor open on a file or directory
 *                           whose absolute path ends in "/<path>" syncs it,
 *                           then fails with EIO.
 *   TRC_FAULT_DGESVD=1      dgesvd_ answers workspace queries as LAPACK does
 *                           but returns INFO = 1 (no convergence) for every
 *                           factorisation, leaving its outputs untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Whether descriptor `fd` is open on a file whose path ends in "/<suffix>". */
static int OpenOn(int fd, const char* suffix) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = '\0';
  size_t len = strlen(suffix);
  return (size_t)n > len && target[n - (ssize_t)len - 1] == '/' &&
         strcmp(target + n - (ssize_t)len, suffix) == 0;
}

/* The system call `number` on descriptor `fd`, made; then, when `fd` is open
 * on the path the variable `name` gives, a failure with EIO instead of its
 * result. */
static int CallThenFail(long number, int fd, const char* name) {
  const char* path = getenv(name);
  int fail = path != NULL && *path != '\0' && OpenOn(fd, path);
  long rc = syscall(number, fd);
  if (fail) {
    errno = EIO;
    return -1;
  }
  return (int)rc;
}

int close(int fd) { return CallThenFail(SYS_close, fd, "TRC_FAULT_CLOSE"); }

int fsync(int fd) { return CallThenFail(SYS_fsync, fd, "TRC_FAULT_FSYNC"); }

typedef void DgesvdFn(const char*, const char*, const int*, const int*, double*, const int*,
                      double*, double*, const int*, double*, const int*, double*, const int*, int*,
                      size_t, size_t);

void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, size_t jobuLen, size_t jobvtLen) {
  const char* fault = getenv("TRC_FAULT_DGESVD");
  if (fault != NULL && strcmp(fault, "1") == 0 && *lwork != -1) {
    *info = 1;
    return;
  }
  /* dlsym returns an object pointer; copying its bits is the defined way to
     get the function pointer in ISO C. */
  void* symbol = dlsym(RTLD_NEXT, "dgesvd_");
  DgesvdFn* real;
  memcpy(&real, &symbol, sizeof real);
  if (real == NULL) abort();
  real(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork, info, jobuLen, jobvtLen);
}

/*
 * Runs a program or a function in a forked child and collects its exit status, output and error
 * text, and offers helpers that put a process into awkward states: a stdout that can't be written,
 * a preloaded library, no new threads. The three standard streams are in-memory files rather than
 * pipes, so a child that writes a lot never blocks while the parent waits for it to end. The
 * stdout and thread helpers change the process that calls them and report success as a bool.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <utility>

#include "base/fileio/fileio.h"

namespace trc_testing {
namespace {

// An anonymous in-memory file, closed on destruction.
class MemFile {
 public:
  static std::expected<MemFile, std::string> Create(const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(fileio::OpError("memfd_create", name, errno));
    return MemFile(fd, name);
  }
  // The source is left with -1, so just one object closes the descriptor.
  MemFile(MemFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), name_(other.name_) {}
  MemFile& operator=(MemFile&&) = delete;
  ~MemFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }

  std::expected<void, std::string> Fill(const std::string& data) const {
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(fileio::OpError("write", name_, errno));
      done += static_cast<std::size_t>(n);
    }
    // Descriptors made by dup2 share one file offset: without the rewind the child would start
    // reading at the end of its input.
    if (::lseek(fd_, 0, SEEK_SET) < 0)
      return std::unexpected(fileio::OpError("lseek", name_, errno));
    return {};
  }

  std::expected<std::string, std::string> Content() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(fileio::OpError("fstat", name_, errno));
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    // pread takes its own offset, since the child's writes left the shared one at the end of the
    // data.
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n =
          ::pread(fd_, data.data() + done, data.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(fileio::OpError("read", name_, errno));
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return data;
  }

 private:
  MemFile(int fd, const char* name) : fd_(fd), name_(name) {}
  int fd_;
  const char* name_;
};

}  // namespace

std::expected<ChildOutcome, std::string> RunChild(const ChildSetup& setup) {
  auto in = MemFile::Create("stdin");
  auto out = MemFile::Create("stdout");
  auto err = MemFile::Create("stderr");
  if (!in) return std::unexpected(in.error());
  if (!out) return std::unexpected(out.error());
  if (!err) return std::unexpected(err.error());
  if (auto filled = in->Fill(setup.input); !filled) return std::unexpected(filled.error());

  // Everything the child needs is made before the fork: a child of a process
  // with threads may not allocate.
  std::vector<std::string> args = setup.args;
  std::vector<std::string> env = setup.env;
  // argv and envp point into setup.program, args and env, so those strings must stay unchanged
  // until the exec.
  std::vector<char*> argv{const_cast<char*>(setup.program.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(fileio::OpError("fork", setup.program, errno));
  if (pid == 0) {
    ::umask(setup.umask);
    // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 survive execve while the
    // memfds themselves are closed by it.
    if (::dup2(in->fd(), 0) < 0 || ::dup2(out->fd(), 1) < 0 || ::dup2(err->fd(), 2) < 0) _exit(127);
    // From here on a relative program path is resolved against the new directory.
    if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) _exit(127);
    if (setup.prepare && !setup.prepare()) _exit(125);
    // _exit runs no atexit handlers and flushes no stdio buffers, so text that the parent had
    // buffered before the fork isn't written twice; a body must flush its own.
    if (setup.body) _exit(setup.body());
    ::execve(setup.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fileio::OpError("waitpid", setup.program, errno));
  }
  ChildOutcome outcome;
  // A death by signal is reported as shells do: SIGKILL (9) gives 137.
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  auto outText = out->Content();
  auto errText = err->Content();
  if (!outText) return std::unexpected(outText.error());
  if (!errText) return std::unexpected(errText.error());
  outcome.out = std::move(*outText);
  outcome.err = std::move(*errText);
  return outcome;
}

bool StdoutToFullDevice() {
  // Opening /dev/full succeeds, but each write to it fails with ENOSPC.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  return fd >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0;
}

// With the read end closed, a write raises SIGPIPE, or fails with EPIPE if action is SIG_IGN. An
// ignored signal stays ignored across execve, whereas a handler is reset to the default.
bool StdoutToClosedPipe(void (*action)(int)) {
  int ends[2];
  if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0)
    return false;
  return std::signal(SIGPIPE, action) != SIG_ERR;
}

// The AddressSanitizer runtime has to come first among the loaded libraries, so if this process
// has it mapped, its path goes ahead of library, separated by a colon.
std::string PreloadEntry(const std::string& library) {
  std::string preload = "LD_PRELOAD=";
  auto maps = fileio::ReadWholeFile("/proc/self/maps");
  for (std::size_t at = 0; maps && at < maps->size();) {
    // On a last line without a newline, find gives npos, which min cuts to the size; the loop then
    // ends.
    const std::size_t end = std::min(maps->find('\n', at), maps->size());
    const std::string line = maps->substr(at, end - at);
    at = end + 1;
    const std::size_t path = line.find('/');
    if (path != std::string::npos && line.find("/libasan.so", path) != std::string::npos) {
      preload += line.substr(path) + ":";
      break;
    }
  }
  return preload + library;
}

bool RefuseThreads() {
#if defined(__x86_64__)
  // Jump operands count the instructions to skip when true and when false. clone3 keeps its flags
  // in memory that a filter can't read, so it gets ENOSYS, which makes glibc fall back to clone,
  // whose flags are in the first argument. CLONE_THREAD there gives EAGAIN; a plain fork passes.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. Once installed,
  // the filter can't be removed and is inherited through fork and execve.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return false;
  }
  pthread_t thread;
  // A trial thread proves that the filter works; pthread_create returns its error code instead of
  // setting errno.
  const int started = pthread_create(
      &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
  if (started == 0) pthread_join(thread, nullptr);
  return started == EAGAIN;
#else
  return false;
#endif
}

}  // namespace trc_testing

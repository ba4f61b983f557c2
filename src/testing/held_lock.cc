/*
 * Finds out whether work waits for a directory's flock by looking, just before the lock is
 * released, at a flag that the worker thread sets once work has returned.
 */
#include "testing/held_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/fileio/fileio.h"

namespace trc_testing {

std::expected<bool, std::string> EndedUnderExclusiveLock(const std::string& dir,
                                                         const std::function<void()>& work,
                                                         std::chrono::milliseconds hold) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fileio::OpError("open", dir, errno));
  if (flock(fd, LOCK_EX) != 0) {
    // close may change errno, so it is saved first.
    const int err = errno;
    close(fd);
    return std::unexpected(fileio::OpError("lock", dir, err));
  }
  std::atomic<bool> ended = false;
  std::thread worker([&] {
    work();
    ended = true;
  });
  std::this_thread::sleep_for(hold);
  // Must be read before the close: once the lock is gone, work that did wait can finish and set
  // the flag too.
  const bool endedWhileHeld = ended;
  close(fd);  // releases the lock
  worker.join();
  return endedWhileHeld;
}

}  // namespace trc_testing

// testing/held_lock: runs work while a directory is locked as the trainer's
// save locks it (an exclusive flock), to show that the work waits for it.
#ifndef TRC_TESTING_HELD_LOCK_H_
#define TRC_TESTING_HELD_LOCK_H_

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace trc_testing {

// Takes an exclusive flock on `dir`, starts `work` on another thread, waits
// `hold`, releases the lock and waits for `work` to end. Returns whether
// `work` had ended while the lock was still held (true means it did not wait
// for the lock), or the failing operation's text.
std::expected<bool, std::string> EndedUnderExclusiveLock(const std::string& dir,
                                                         const std::function<void()>& work,
                                                         std::chrono::milliseconds hold);

}  // namespace trc_testing

#endif  // TRC_TESTING_HELD_LOCK_H_

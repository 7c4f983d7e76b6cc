// An advisory lock held on a lock file that is never removed (flock on Linux,
// LockFileEx on Windows). The system releases it when the holder drops it or
// ends, however it ends, so it can never be left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// One attempt, without waiting, at the kernel's advisory lock (flock) on the
// open file or folder `fd`, exclusive or `shared`. The lock belongs to that
// open description, not to a path or a process id: it lasts until every
// descriptor of it is closed, and the kernel releases it when its holder ends,
// however it ends (SIGKILL included). A lock held by another description, even
// one of a process in another process namespace, refuses it; Unsupported when
// the system or the file system cannot lock.
enum class LockAttempt { Taken, HeldByAnother, Unsupported };
LockAttempt try_advisory_lock(intptr_t fd, bool shared = false);

class AdvisoryLock {
 public:
  // Creates the lock file when missing (never through a link in its place) and
  // takes the lock, waiting for the holder (50 ms pauses, at most 15 s on the
  // monotonic clock of the replaceable clock). Fails with "failed to create " +
  // label + " lock " + path over the system's error, or "timed out waiting for "
  // + label + " lock: " + path (kind LockTimeout). Once shutdown_requested(),
  // a lock held by another fails at once with shutdown_error().
  static Result<AdvisoryLock> acquire(const std::filesystem::path& path, std::string_view label);

  AdvisoryLock(AdvisoryLock&& other) noexcept;
  AdvisoryLock& operator=(AdvisoryLock&& other) noexcept;
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;
  ~AdvisoryLock();

 private:
  explicit AdvisoryLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

}  // namespace tallowick

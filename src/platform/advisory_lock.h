// An advisory lock held on a lock file that is never removed (flock on Linux,
// LockFileEx on Windows). The system releases it when the holder drops it or
// ends, however it ends, so it can never be left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tallowick {

class AdvisoryLock {
 public:
  // Creates the lock file when missing (never through a link in its place) and
  // takes the lock, waiting for the holder (50 ms pauses, at most 15 s on the
  // monotonic clock of the replaceable clock). Fails with "failed to create " +
  // label + " lock " + path over the system's error, or "timed out waiting for "
  // + label + " lock: " + path (kind LockTimeout).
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

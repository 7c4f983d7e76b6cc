// An advisory lock held on a lock file that is never removed (flock on Linux,
// LockFileEx on Windows). The system releases it when the holder drops it or
// ends, however it ends, so it can never be left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/lock_file.h"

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
  // + label + " lock: " + the path of the file in the way (kind LockTimeout):
  // `path`, or where the kernel's lock cannot be taken, the lock file that
  // stands for it (fallback_lock_path). Once shutdown_requested(),
  // a lock held by another fails at once with shutdown_error().
  //
  // Where the file system cannot take the kernel's lock (flock fails with
  // ENOLCK or EOPNOTSUPP: an NFS mount whose lock service is down, some network
  // file systems), nothing is waited for on its account: the lock is then the
  // lock file fallback_lock_path(path), taken as the program's other lock files
  // are (acquire_lock_file: held while it exists and kept fresh by its
  // holder, a stale one taken over), and only a live holder of that file is
  // waited for.
  static Result<AdvisoryLock> acquire(const std::filesystem::path& path, std::string_view label);

  // One attempt of acquire, without waiting: nullopt while another holds the
  // lock (or its lock file). The same failures otherwise.
  static Result<std::optional<AdvisoryLock>> try_acquire(const std::filesystem::path& path,
                                                         std::string_view label);

  // The lock file that stands for the lock at `path` where the kernel's lock
  // cannot be taken: its name + ".held", beside it.
  static std::filesystem::path fallback_lock_path(const std::filesystem::path& path);

  // Ok while this process still holds the lock: always for the kernel's
  // lock, which nobody takes from a live holder; for the lock file that
  // stands for it, as LockFileGuard::still_held says (`label` as acquire's).
  Status still_held(std::string_view label) const;

  // The lock file at `path` was moved there along with the folder it is in:
  // the kernel's lock goes with the open file, and the lock file that stands
  // for it is followed (checked and deleted there from now on).
  void moved_to(const std::filesystem::path& path);

  AdvisoryLock(AdvisoryLock&& other) noexcept;
  AdvisoryLock& operator=(AdvisoryLock&& other) noexcept;
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;
  ~AdvisoryLock();

 private:
  explicit AdvisoryLock(intptr_t handle) : handle_(handle) {}
  // try_acquire, telling in `held_at` which file holds the lock: `path`, or
  // the lock file that stands for its kernel lock.
  static Result<std::optional<AdvisoryLock>> attempt(const std::filesystem::path& path,
                                                     std::string_view label,
                                                     std::filesystem::path& held_at);
  intptr_t handle_ = -1;
  std::optional<LockFileGuard> fallback_;
};

}  // namespace tallowick

// An advisory lock held on a lock file that is never removed (flock on Linux,
// LockFileEx on Windows), with a lock file of the program's own beside it
// (see AdvisoryLock). The system releases the kernel's lock when the holder
// drops it or ends, however it ends, so it can never be left behind.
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
  // `path` while another holds the kernel's lock, else the lock file beside
  // it (fallback_lock_path). Once shutdown_requested(),
  // a lock held by another fails at once with shutdown_error().
  //
  // Beside the kernel's lock, and alone where the file system cannot take it
  // (flock fails with ENOLCK or EOPNOTSUPP: an NFS mount whose lock service is
  // down, some network file systems; nothing is waited for on its account
  // then), the lock is the lock file fallback_lock_path(path), taken as the
  // program's other lock files are (acquire_lock_file: held while it exists
  // and kept fresh by its holder, also where it holds the kernel's lock, a
  // stale one taken over). Every process takes that file, whether or not it
  // gets the kernel's lock: processes that reach one folder in different ways
  // (one refused kernel locks, or through another mount whose locks the
  // others do not see) keep each other off by it. A holder of the kernel's
  // lock goes on without the file only where it cannot be made (a folder it
  // may not write into). The kernel's lock is taken first and the file under
  // it; an attempt that finds the file held lets the kernel's lock go again,
  // so it waits holding nothing.
  static Result<AdvisoryLock> acquire(const std::filesystem::path& path, std::string_view label);

  // One attempt of acquire, without waiting: nullopt while another holds the
  // lock (or its lock file). The same failures otherwise.
  static Result<std::optional<AdvisoryLock>> try_acquire(const std::filesystem::path& path,
                                                         std::string_view label);

  // The lock file taken beside the kernel's lock at `path` (alone where that
  // cannot be taken): its name + ".held", beside it.
  static std::filesystem::path fallback_lock_path(const std::filesystem::path& path);

  // Ok while this process still holds the lock: the kernel's lock, which
  // nobody takes from a live holder, and the lock file beside it, as
  // LockFileGuard::still_held says (`label` as acquire's): a holder stopped
  // past the file's age (Ctrl-Z) may have lost it to a process refused
  // kernel locks.
  Status still_held(std::string_view label) const;

  // The lock file at `path` was moved there along with the folder it is in:
  // the kernel's lock goes with the open file, and the lock file beside it
  // is followed (checked and deleted there from now on).
  void moved_to(const std::filesystem::path& path);

  AdvisoryLock(AdvisoryLock&& other) noexcept;
  AdvisoryLock& operator=(AdvisoryLock&& other) noexcept;
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;
  ~AdvisoryLock();

 private:
  explicit AdvisoryLock(intptr_t handle) : handle_(handle) {}
  // try_acquire, telling in `held_at` which file holds the lock: `path`, or
  // the lock file beside it.
  static Result<std::optional<AdvisoryLock>> attempt(const std::filesystem::path& path,
                                                     std::string_view label,
                                                     std::filesystem::path& held_at);
  intptr_t handle_ = -1;
  std::optional<LockFileGuard> fallback_;
};

}  // namespace tallowick

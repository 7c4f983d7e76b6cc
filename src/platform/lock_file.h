// Cross-process mutual exclusion through lock files. A lock file's existence
// means "held"; it holds one informative line. Its holder also keeps the
// kernel's advisory lock on it for as long as it holds it: the kernel drops
// that when the holder ends, however it ends, which tells any other process (in
// any process namespace) whether the holder still runs. Where the file system
// takes no kernel lock, the holder instead keeps the lock's modification time
// fresh while it holds it. A lock whose holder is known to be gone is stale at
// once; one that cannot be judged so (no kernel lock to try, or a lock of an
// older version, which took none) is stale once its modification time is more
// than 120 s old. Either is taken over by the next process that wants it.
// Locks are not re-entrant.
//
// A holder stopped for longer than that (Ctrl-Z, a debugger, a suspended
// machine) where the file system takes no kernel lock cannot keep its lock's
// time fresh, and another process may take the lock over meanwhile. So a
// holder asks LockFileGuard::still_held right before each write the lock
// guards, and having lost the lock writes nothing more. The check first puts
// an old lock's time right, so that no taker judges it stale from then on,
// then compares the file at the path with its own. A window remains, and is
// not closed: a holder stopped past the age between the check and the end of
// the write that follows it (the write's own few system calls: a temporary
// file, its content, its rename), or a taker that compared the lock for the
// last time before the check put its time right and removes it after the
// check's comparison, lets the holder write that once what it read before.
// With kernel locks no live holder is ever overtaken, and the check passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

inline constexpr std::chrono::seconds kLockStaleAfter{120};
inline constexpr std::chrono::milliseconds kLockRetryPause{50};
// A waiter gives up at its first check once this much time has passed.
inline constexpr std::chrono::seconds kLockWaitLimit{15};
// A lock held where the file system takes no kernel lock has its modification
// time set to the wall clock's once it is this old (checked every second), well
// within kLockStaleAfter.
inline constexpr std::chrono::seconds kLockRefreshAfter{30};
// Why a lock cannot be taken while an entry no process of ours makes (a link, a
// folder, a FIFO) stands at its path; callers put "failed to create " + label +
// " lock " + path before it.
inline constexpr std::string_view kNotALockFile = "not a lock file of this program; remove it";

// Owns one lock file that this process created. Dropping it deletes the file,
// but only while the file at the path is still the one this guard created
// (same device, inode and modification time; the time guards against a recycled
// inode number, and nothing but the guard's own refresh changes a held lock's
// time): a waiter that took a stale lock over owns the new file, and an
// overtaken holder must not delete it. A failed deletion is ignored. The guard
// keeps the file open (close-on-exec, so no child inherits it) with the kernel
// lock on it until it lets go; where the file system takes no kernel lock, a
// thread of the process keeps the file's time fresh until then (keep_fresh).
class LockFileGuard {
 public:
  LockFileGuard() = default;
  // Identity of a file on disk as the guard compares it.
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modified_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  // Guards `path`, owning the descriptor `fd` (-1: none) that holds its kernel lock.
  LockFileGuard(std::filesystem::path path, Identity identity, int fd = -1);
  ~LockFileGuard();
  LockFileGuard(LockFileGuard&& other) noexcept;
  LockFileGuard& operator=(LockFileGuard&& other) noexcept;
  LockFileGuard(const LockFileGuard&) = delete;
  LockFileGuard& operator=(const LockFileGuard&) = delete;

  // Guards the file now at `path` (which the caller has just created or
  // moved), taking its kernel lock when no other description holds it (and
  // keeping its time fresh where the file system takes none).
  static Result<LockFileGuard> adopt(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  bool holds() const { return !path_.empty(); }
  // Deletes the lock now (as dropping does) and leaves the guard empty.
  void release();
  // Closes the descriptor (and so the kernel lock) but keeps the file and the
  // guard: while this process runs, the owner line keeps the lock held to
  // others. For removing the folder the lock is in: some file systems (FUSE,
  // NFS) keep a removed file that is still open as a hidden entry, which keeps
  // its folder from being removed.
  // (The lock's time is no longer kept fresh from then on.)
  void close_descriptor();

  // Ok while the lock file at the path is still the one this guard holds
  // (kept open: the same device and inode; without a descriptor, the same
  // identity); first, where the guard keeps the lock's time fresh, the time
  // is put right as the refresher would. Else, with `label` naming the lock
  // as acquire_lock_file's messages do:
  //   "the " + label + " lock " + path + " was taken over by another process
  //    while this one was paused; run the command again"   (nothing or
  //    another's lock at the path)
  //   "failed to check " + label + " lock " + path   (over the system's error)
  // A holder calls it right before each write the lock guards and, when it
  // fails, writes nothing more and fails with it.
  Status still_held(std::string_view label) const;

  // Keeps the lock's modification time from ageing while the guard holds its
  // descriptor: every second a thread of this process sets it to the system's
  // wall clock time once it is kLockRefreshAfter old, and the guard's identity
  // follows. For a lock the file system takes no kernel lock
  // for, which is judged by its age alone.
  void keep_fresh();

 private:
  void stop_refreshing();

  std::filesystem::path path_;
  Identity identity_;
  int fd_ = -1;
  uint64_t refresh_token_ = 0;  // 0: the time is not kept fresh
};

// The lock line: "pid=" + pid + " created_unix_ms=" + ms + "\n".
std::string lock_file_line(uint64_t pid, uint64_t created_unix_ms);

// True when a file modified at `modified` is stale at `now`: strictly more than
// `after` (120 s) earlier. A modification time after `now` is never stale.
bool lock_age_is_stale(std::chrono::system_clock::time_point modified,
                       std::chrono::system_clock::time_point now,
                       std::chrono::seconds after = kLockStaleAfter);

// What is known of the process that made a lock file.
enum class LockOwner {
  Alive,    // it holds the kernel lock, or a process with the recorded id exists here
  Gone,     // nobody holds the kernel lock and no process with the recorded id
            // exists: the lock can never be released
  Unknown,  // the kernel lock cannot be tried, no readable line, no id, or the
            // system cannot tell
};
// Tries the kernel lock, then reads the lock's line (only from a small regular
// file, without blocking, never through a link).
LockOwner lock_file_owner(const std::filesystem::path& path);

// Whether the lock at `path` is stale now, judged by the path itself, never by
// what a link there points to: a lock whose holder keeps the kernel lock is
// never stale; one whose owner is gone is stale at once; otherwise when the
// file's modification time is more than `after` before the wall clock of the
// replaceable clock (a holder without the kernel lock keeps it fresh); a link,
// a folder or any other entry that is not a regular file by that entry's own
// time alone (it is never taken over all the same: see remove_stale_lock).
// Nothing at the path, or unreadable metadata: not stale.
bool lock_file_is_stale(const std::filesystem::path& path,
                        std::chrono::seconds after = kLockStaleAfter);

// The identity of the entry at `path` when it is a stale lock now, judged as
// lock_file_is_stale judges it with `after`; nullopt when it is not. The
// identity is read before the judgement: remove_stale_lock removes only the
// entry judged.
std::optional<LockFileGuard::Identity> judge_stale_lock(
    const std::filesystem::path& path, std::chrono::seconds after = kLockStaleAfter);

// The take-over of a stale lock, the one way any process removes a lock it
// does not hold. Removes the lock file at `path` (never a link or anything else
// there) while it is still the one whose identity `judged` was judged stale;
// true when it was removed. Nothing is moved off the path first, and the
// removal is exclusive among all that take the lock over (the doctor too), so a
// lock made after the judgement is never the one removed: every taker first
// takes the lock file take_over_lock_path(path) (made, judged and taken over as
// any lock file is), and while it holds that, no other process removes
// anything at the path and the stale lock standing there keeps every creator
// out; where the file system takes kernel locks, the taker also holds the
// stale file's own, which its live holder would keep. False when something
// else, or nothing, stands at the path, or while another taker is at work; the
// error kNotALockFile when the entry judged is not a regular file (a link, a
// folder, a FIFO: no lock of ours, left for someone to remove); the operating
// system's error when the removal itself failed.
Result<bool> remove_stale_lock(const std::filesystem::path& path,
                               const LockFileGuard::Identity& judged);

// The lock file that serialises the take-overs of the lock at `path`: its name
// + ".takeover", beside it. It exists only for the moment of a take-over (or,
// left by a killed taker, until it is stale itself and taken over in turn).
std::filesystem::path take_over_lock_path(const std::filesystem::path& path);

// Judges the entry at `path` (judge_stale_lock with 120 s) and takes it over
// (remove_stale_lock) when it is stale; true when it was removed. Failures are
// taken as "not removed".
bool remove_stale_lock_file(const std::filesystem::path& path);

// One attempt to create the lock file as a new file and write the lock line.
// nullopt when a regular file (another's lock) already exists at the path; the
// error kNotALockFile when anything else (a link, a folder, a FIFO) stands
// there; an error carrying the operating system's error for any other failure.
// A failed write of the line still gives a held lock.
Result<std::optional<LockFileGuard>> try_create_lock_file(const std::filesystem::path& path);

// Takes the lock at `path`, waiting for a live holder and taking over a stale
// lock. `label` names the lock in messages:
//   "failed to create " + label + " lock " + path   (creation failed; cause attached,
//       kNotALockFile when an entry that is no lock file stands at the path)
//   "timed out waiting for " + label + " lock: " + path   (kind LockTimeout)
// Waits use the monotonic clock of the replaceable clock and pause 50 ms between
// attempts; taking over a stale lock retries at once. A program that is ending
// does not wait: once shutdown_requested(), a held lock fails at once with
// shutdown_error().
Result<LockFileGuard> acquire_lock_file(const std::filesystem::path& path, std::string_view label);

}  // namespace tallowick

// Cross-process mutual exclusion through lock files. A lock file's existence
// means "held"; it holds one informative line. Its holder also keeps the
// kernel's advisory lock on it for as long as it holds it: the kernel drops
// that when the holder ends, however it ends, which tells any other process (in
// any process namespace) whether the holder still runs. A lock whose holder is
// known to be gone is stale at once; one that cannot be judged so (a lock of an
// older version, which took no kernel lock) is stale once its modification
// time is more than 120 s old. Either is taken over by the next process that
// wants it. Locks are not re-entrant.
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

// Owns one lock file that this process created. Dropping it deletes the file,
// but only while the file at the path is still the one this guard created
// (same device, inode and modification time; the time guards against a recycled
// inode number, and nothing rewrites a held lock): a waiter that took a stale
// lock over owns the new file, and an overtaken holder must not delete it. A
// failed deletion is ignored. The guard keeps the file open (close-on-exec, so
// no child inherits it) with the kernel lock on it until it lets go.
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
  // moved), taking its kernel lock when no other description holds it.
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
  void close_descriptor();

 private:
  std::filesystem::path path_;
  Identity identity_;
  int fd_ = -1;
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
// never stale; one whose owner is gone is stale at once; otherwise (and for a link, a folder or any
// other non-regular entry, which no process of ours makes) when the entry's own modification time
// is more than `after` before the wall clock of the replaceable clock. Nothing at the path, or
// unreadable metadata: not stale.
bool lock_file_is_stale(const std::filesystem::path& path,
                        std::chrono::seconds after = kLockStaleAfter);

// The identity of the entry at `path` when it is a stale lock now, judged as
// lock_file_is_stale judges it with `after`; nullopt when it is not. The
// identity is read before the judgement: remove_stale_lock removes only the
// entry judged.
std::optional<LockFileGuard::Identity> judge_stale_lock(
    const std::filesystem::path& path, std::chrono::seconds after = kLockStaleAfter);

// The take-over of a stale lock, the one way any process removes a lock it
// does not hold. Removes the entry at `path` (never what a link there points
// to) while it is still the one whose identity `judged` was judged stale; true
// when it was removed. The removal is exclusive among all that take the lock
// over, so a lock that another process took over meanwhile is never the one
// removed:
// - a lock file: under the kernel lock on the stale file itself, which no live
//   holder and no other taker has while this one checks and removes it;
// - where the file system cannot take kernel locks, and for any other entry: it
//   is first moved to a fresh temporary name beside it (see
//   move_to_temporary_name) and removed there only when it is the entry judged;
//   an entry taken there in its stead is put back at once unless a new lock
//   stands at the path by then;
// - a folder (which no process of ours makes): only an empty one is removed.
// False when something else, or nothing, stands at the path, or when another
// process holds the stale file's kernel lock at that moment (a taker at work);
// the operating system's error when the removal itself failed.
Result<bool> remove_stale_lock(const std::filesystem::path& path,
                               const LockFileGuard::Identity& judged);

// Judges the entry at `path` (judge_stale_lock with 120 s) and takes it over
// (remove_stale_lock) when it is stale; true when it was removed. Failures are
// taken as "not removed".
bool remove_stale_lock_file(const std::filesystem::path& path);

// One attempt to create the lock file as a new file and write the lock line.
// nullopt when something (file or folder) already exists at the path; an error
// carrying the operating system's error for any other failure. A failed write of
// the line still gives a held lock.
Result<std::optional<LockFileGuard>> try_create_lock_file(const std::filesystem::path& path);

// Takes the lock at `path`, waiting for a live holder and taking over a stale
// lock. `label` names the lock in messages:
//   "failed to create " + label + " lock " + path   (creation failed; cause attached)
//   "timed out waiting for " + label + " lock: " + path   (kind LockTimeout)
// Waits use the monotonic clock of the replaceable clock and pause 50 ms between
// attempts; taking over a stale lock retries at once. A program that is ending
// does not wait: once shutdown_requested(), a held lock fails at once with
// shutdown_error().
Result<LockFileGuard> acquire_lock_file(const std::filesystem::path& path, std::string_view label);

}  // namespace tallowick

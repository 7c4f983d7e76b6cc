// Cross-process mutual exclusion through lock files. A lock file's existence
// means "held"; it holds one informative line. Its holder also keeps the
// kernel's advisory lock on it for as long as it holds it, until its name is
// gone: the kernel drops that when the holder ends, however it ends. Where the
// file system takes no kernel lock, the holder instead keeps the lock's
// modification time fresh while it holds it. The lock records its maker: its
// process id (the line), the process namespace that id was given in (in
// extended attributes, where the file system keeps them), and, in the line,
// whether the maker holds the kernel lock on that very file and through which
// view of the file system (lock_file_line). A free kernel lock alone proves
// nothing (a bindfs view and the folder under it keep their locks apart, and a
// process refused kernel locks takes none). The holder of a lock is judged
// ended as soon as anything shows it:
//  - its kernel lock is free where its line says it holds one, through a view
//    of the same device number;
//  - its id names no process of the namespace it was given in, judged from
//    that namespace or one above it (every process of it shows there), or
//    here where no namespace is recorded (a file system without extended
//    attributes);
//  - failing both (a maker in a namespace none of whose processes shows here,
//    refused kernel locks or holding its lock through another view; a lock of
//    an older version), its modification time being more than 120 s old.
// A lock whose holder is judged ended is stale, and taken over by the next
// process that wants it. Locks are not re-entrant.
//
// A lock takes its name with its line already in it wherever the file system
// allows that: an unnamed file linked into place (ext4, tmpfs, most local file
// systems), else a hidden file of the maker's own moved there by a no-replace
// rename (FAT and exFAT in the kernel) or hard-linked there (bindfs and most
// FUSE mounts, NFS). Where none of these exists (FAT and exFAT through FUSE)
// the lock is created by its name, its kernel lock taken at once, and its line
// written after: such a lock may be seen without its line, for a moment or,
// its maker killed then, for good. A lock without a line (empty, or holding
// no process id) tells no owner: it is judged, like a lock of an older
// version, by its kernel lock while one is held (its maker takes it before it
// writes the line, so no judge reads a line still being written where kernel
// locks are taken), else by its age alone.
//
// A take-over removes the stale lock while it holds the lock's companion (see
// remove_stale_lock), and checks, immediately before the removal, that the
// companion is still its own and the entry at the path still the one it
// judged stale. One window remains where the file system takes no kernel lock:
// a taker paused for more than 120 s between that last check and the removal
// itself (one system call) has its companion taken over, and on going on
// removes whatever stands at the path then, a lock another process took
// meanwhile included. Where kernel locks are taken, a paused taker keeps them,
// so nothing it holds is ever judged stale. (The deepest companion a file name
// allows, reached only when as many takers were killed in turn, has no
// companion of its own: without kernel locks, two takers of it may both
// remove what stands at its path.)
//
// A holder stopped for longer than that (Ctrl-Z, a debugger, a suspended
// machine) where the file system takes no kernel lock cannot keep its lock's
// time fresh, and another process may take the lock over meanwhile. So a
// holder asks LockFileGuard::still_held right before each write the lock
// guards, and having lost the lock writes nothing more. A file put in place
// by a temporary file and a rename is checked once the temporary file is
// whole, right before the rename (see BeforeRename in platform/atomic_write.h):
// one overtaken while it wrote renames nothing, and its temporary file goes.
// The check first puts an old lock's time right, so that no taker judges it
// stale from then on, then compares the file at the path with its own. A
// window remains, and is not closed: a holder stopped past the age between
// the check and the rename that follows it (one system call), or a taker that
// compared the lock for the last time before the check put its time right and
// removes it after the check's comparison, lets the holder write that once
// what it read before.
// With kernel locks no live holder is ever overtaken, and the check passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Why a lock cannot be taken while a folder with entries in it, which no
// take-over removes, stands at its path; callers put "failed to create " +
// label + " lock " + path before it.
inline constexpr std::string_view kNotALockFile = "not a lock file of this program; remove it";
// Why a waiter that ran out of time was kept, where no live process may hold
// the lock: put after the path of the entry in the way. A take-over companion
// (see take_over_lock_path) of a take-over at work or cut short:
inline constexpr std::string_view kTakeOverInTheWay =
    " is in the way: a take-over of the lock is at work there, or one was cut short there and "
    "is taken over in turn once stale";
// An entry at the lock's path that no process of ours makes (a link, a FIFO,
// an empty folder), not yet stale:
inline constexpr std::string_view kNotALockFileYet =
    ": not a lock file of this program; it is taken over once stale";

// Owns one lock file that this process created. Dropping it deletes the file,
// but only while the file at the path is still the one this guard created
// (same device, inode and modification time; the time guards against a recycled
// inode number, and nothing but the guard's own refresh changes a held lock's
// time): a waiter that took a stale lock over owns the new file, and an
// overtaken holder must not delete it. A failed deletion is ignored. The guard
// keeps the file open (close-on-exec, so no child inherits it) with the kernel
// lock on it until it lets go; where the file system takes no kernel lock, a
// thread of the process keeps the file's time fresh until then (keep_fresh).
// The lock's name goes while the guard still has the file open and locked, so
// it never stands without its kernel lock: a judge in another process
// namespace, where the line's id names no process, would take such a lock for
// one whose holder is gone. The guard moves the file, still open and locked,
// to a name of an atomic write's temporary file of its own beside it, checks
// that the file moved is its own, closes it, and only then removes that name:
// no hidden entry of the lock is left where the file system keeps a removed
// file that is still open as one (FUSE, NFS), and a holder paused between its
// check of the path and the removal, whose lock another process took over
// meanwhile, never removes that process's lock: a file moved that is not its
// own goes back, never replacing anything (see remove_own_name in the
// source for what remains). A process killed in between leaves only that
// temporary file, free, which the sweep of abandoned temporary files takes
// (as every lock made in that folder sweeps it).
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
  // The lock file was moved to `path` along with the folder it is in: the
  // guard follows it, and checks and deletes the lock there from now on.
  void moved_to(std::filesystem::path path);
  // Deletes the lock now (as dropping does) and leaves the guard empty.
  void release();
  // Closes the descriptor (and so the kernel lock) but keeps the file and the
  // guard: while this process runs, the owner line keeps the lock held to
  // others in its process namespace (to a judge in another, where the id
  // names no process, it looks stale: the caller keeps such judges off by a
  // lock of its own, as a deletion does by holding the project folder alone).
  // Its line's claim of the kernel lock (lock_file_line) is withdrawn first,
  // so that no judge takes the free lock for its holder's end.
  // For removing the folder the lock is in: some file systems (FUSE, NFS)
  // keep a removed file that is still open as a hidden entry, which keeps its
  // folder from being removed.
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

// The lock line: "pid=" + pid + " created_unix_ms=" + ms, then, while its
// maker holds the kernel lock on that very file, " kernel_lock_device=" + the
// device number of the file system's view it holds it through (as stat tells
// it: a FUSE view such as bindfs and the folder under it have numbers of their
// own, and keep their locks apart), then "\n". A judge that finds that lock
// free through a view of the same number knows the maker ended, whatever
// process namespace it ran in; a maker refused kernel locks, or one that lets
// its lock go while it keeps the file (LockFileGuard::close_descriptor),
// claims none.
std::string lock_file_line(uint64_t pid, uint64_t created_unix_ms,
                           std::optional<uint64_t> kernel_lock_device = std::nullopt);

// True when a file modified at `modified` is stale at `now`: strictly more than
// `after` (120 s) earlier. A modification time after `now` is never stale.
bool lock_age_is_stale(std::chrono::system_clock::time_point modified,
                       std::chrono::system_clock::time_point now,
                       std::chrono::seconds after = kLockStaleAfter);

// What is known of the process that made a lock file.
enum class LockOwner {
  Alive,    // it holds the kernel lock, or a process with the recorded id exists here
  Gone,     // nobody holds the kernel lock (or none can be tried, and the lock
            // records it was made in this process namespace, or its file system
            // records no namespace at all) and no process with
            // the recorded id exists: the lock can never be released
  Unknown,  // the kernel lock cannot be tried and the lock records no maker of
            // this namespace, no readable line, no id, or the system cannot tell
};
// Tries the kernel lock, then reads the lock's line (only from a small regular
// file, without blocking, never through a link).
LockOwner lock_file_owner(const std::filesystem::path& path);

// The id by which this process knows the process that made the lock at
// `path`, for texts that name it: the id its line records, where the lock
// records it was made in this process namespace or records none; where it
// records another, the id that process has here, found among the processes
// that show here (process_id_here). 0 when the line records no id, and when
// the maker shows nowhere here: the id recorded would name no process here,
// or a wrong one.
uint64_t lock_file_maker_id(const std::filesystem::path& path);

// Whether the lock at `path` is stale now, judged by the path itself, never by
// what a link there points to: a lock whose holder keeps the kernel lock is
// never stale; one whose owner is gone is stale at once; otherwise when the
// file's modification time is more than `after` before the wall clock of the
// replaceable clock (a holder without the kernel lock keeps it fresh); a link,
// a folder or any other entry that is not a regular file by that entry's own
// time alone.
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
// does not hold. Removes the entry at `path` while it is still the one whose
// identity `judged` was judged stale: a lock file, or an entry no process of
// ours makes (a link or a FIFO, by its own name and never followed; an empty
// folder); true when it was removed. Nothing is moved off the path first, and the
// removal is exclusive among all that take the lock over (the doctor too), so a
// lock made after the judgement is never the one removed: every taker first
// takes the lock file take_over_lock_path(path) (made, judged and taken over as
// any lock file is), and while it holds that, no other process removes
// anything at the path and the stale lock standing there keeps every creator
// out; where the file system takes kernel locks, the taker also holds the
// stale file's own, which its live holder would keep. False when something
// else, or nothing, stands at the path, or while another taker is at work (its
// companion, the entry in the way, then put in `in_the_way` when given); the
// error kNotALockFile when the entry judged is a folder with entries in it; the
// operating system's error when the removal itself failed. A failure at a
// companion's path (a folder with entries there, say) names that path. The
// taker keeps the stale file's kernel lock until its name is gone (where the
// file system keeps a removed file still open as a hidden entry, the removal
// moves the file, still locked, to a temporary name of the taker's own and
// removes that once closed, as a guard's release does): a maker that has
// linked its lock into place but not yet taken that lock by its name waits for
// it, and then finds its lock gone.
Result<bool> remove_stale_lock(const std::filesystem::path& path,
                               const LockFileGuard::Identity& judged,
                               std::filesystem::path* in_the_way = nullptr);

// The lock file that serialises the take-overs of the lock at `path`: its name
// + ".takeover", beside it. It exists only for the moment of a take-over (or,
// left by a killed taker, until it is stale itself and taken over in turn, in
// the same way, by the companion of its own name + ".takeover", and so on).
std::filesystem::path take_over_lock_path(const std::filesystem::path& path);

// Whether `name` is the file name of a companion of the lock named `lock_name`,
// at any depth ("<lock_name>.takeover", "<lock_name>.takeover.takeover", ...).
bool is_take_over_lock_name(std::string_view name, std::string_view lock_name);

// The companions of the lock at `path`, at any depth, that stand beside it
// now, the shallowest first.
std::vector<std::filesystem::path> take_over_locks_beside(const std::filesystem::path& path);

// Judges the entry at `path` (judge_stale_lock with 120 s) and takes it over
// (remove_stale_lock) when it is stale; true when it was removed. Fails only
// where an entry no take-over removes keeps the lock for good (kNotALockFile,
// named by its path when it stands at a companion's): every other failed
// removal counts as "not removed", to be waited on as a live lock is.
Result<bool> take_over_stale_lock(const std::filesystem::path& path,
                                  std::filesystem::path* in_the_way = nullptr);

// The same with every failure taken as "not removed".
bool remove_stale_lock_file(const std::filesystem::path& path);

// One attempt to create the lock file as a new file and write the lock line.
// nullopt when an entry already exists at the path (another's lock, or an
// entry to take over once stale); the error kNotALockFile when a folder with
// entries stands there; an error carrying the operating system's error for any
// other failure. A failed write of the line still gives a held lock.
Result<std::optional<LockFileGuard>> try_create_lock_file(const std::filesystem::path& path);

// What keeps the lock at `path` from being taken where no live process may
// hold it, once an attempt found the path taken and take_over_stale_lock
// removed nothing (`in_the_way` as that set it): a take-over's companion
// standing there (in_the_way + kTakeOverInTheWay), else an entry at the path
// that is not a lock file, such as a link, a FIFO or an empty folder, not yet
// stale (path + kNotALockFileYet). Nullopt while a lock file stands there,
// which a live process may hold.
std::optional<std::string> entry_in_the_way(const std::filesystem::path& path,
                                            const std::filesystem::path& in_the_way);

// Whether the system's "no such file" is the innermost cause of `error`: an
// entry the failed step needed was gone. For a failure of acquire_lock_file
// or try_create_lock_file, that is the lock's folder (removed by another
// process once it was empty) or the maker's own hidden file in it, gone while
// the lock was made: a taker that makes the folder again tries once more,
// whatever it finds there by then (another taker may have made the folder
// anew, or its lock, meanwhile).
bool failed_for_a_missing_entry(const Error& error);

// The texts a wait for a lock fails with.
struct LockWaitTexts {
  std::string failed_to_create;  // put over the cause when the creation failed
  std::string timed_out;         // the whole message when the wait ran out
};

// The texts of the lock at `path` named `label` in messages:
//   "failed to create " + label + " lock " + path
//   "timed out waiting for " + label + " lock: " + path
LockWaitTexts lock_wait_texts(std::string_view label, const std::filesystem::path& path);

// Takes the lock at `path`, waiting for a live holder and taking over a stale
// lock. Fails with texts.failed_to_create over the cause when the creation
// failed (kNotALockFile when a folder with entries stands at the path, or,
// named by its path, at the path of a companion a stale lock's take-over
// needs), with
// texts.timed_out (kind LockTimeout) when the wait ran out: without a cause
// while a holder may be alive, else over the entry in the way (its path +
// kTakeOverInTheWay or kNotALockFileYet). Waits use the
// monotonic clock of the replaceable clock and pause 50 ms between attempts;
// taking over a stale lock retries at once. A program that is ending does not
// wait: once shutdown_requested(), a held lock fails at once with
// shutdown_error(). A waiter whose lock stands in a folder it holds
// (`still_wanted`, when given) asks before each pause whether that folder is
// still the one it works for: once not (moved away by another process), the
// wait ends at once with that failure, since the lock there guards nothing of
// its work any more.
Result<LockFileGuard> acquire_lock_file(const std::filesystem::path& path,
                                        const LockWaitTexts& texts,
                                        const std::function<Status()>& still_wanted = {});
// The same with lock_wait_texts(label, path).
Result<LockFileGuard> acquire_lock_file(const std::filesystem::path& path, std::string_view label);

}  // namespace tallowick

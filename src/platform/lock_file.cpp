#include "platform/lock_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/advisory_lock.h"
#include "platform/atomic_write.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_contexts.h"
#include "platform/file_io.h"
#include "platform/no_replace_rename.h"
#include "platform/process.h"
#include "platform/shutdown.h"
#include "platform/unnamed_file.h"

namespace tallowick {
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

std::error_code last_os_error() { return std::error_code(errno, std::generic_category()); }

// Writes all of `text`, retrying short writes; false on any failure.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

system_clock::time_point modification_time(const struct stat& st) {
  auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

uint64_t wall_unix_millis() {
  auto since = clock().now_wall().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

LockFileGuard::Identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

LockFileGuard::LockFileGuard(fs::path path, Identity identity, int fd)
    : path_(std::move(path)), identity_(identity), fd_(fd) {}

LockFileGuard::~LockFileGuard() { release(); }

LockFileGuard::LockFileGuard(LockFileGuard&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      identity_(other.identity_),
      fd_(std::exchange(other.fd_, -1)) {}

LockFileGuard& LockFileGuard::operator=(LockFileGuard&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    identity_ = other.identity_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<LockFileGuard> LockFileGuard::adopt(fs::path path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(os_error(last_os_error()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const auto ec = last_os_error();
    ::close(fd);
    return fail(os_error(ec));
  }
  // Best effort: a lock still held through another description stays judged by it.
  (void)try_advisory_lock(fd);
  return LockFileGuard(std::move(path), identity_of(st), fd);
}

void LockFileGuard::release() {
  if (!path_.empty()) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && identity_of(st) == identity_) {
      ::unlink(path_.c_str());  // failure ignored: nothing useful can be done here
    }
    path_.clear();
  }
  // The kernel lock goes last: until the file is gone, it says its owner runs.
  close_descriptor();
}

void LockFileGuard::close_descriptor() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::string lock_file_line(uint64_t pid, uint64_t created_unix_ms) {
  return fmt::format("pid={} created_unix_ms={}\n", pid, created_unix_ms);
}

bool lock_age_is_stale(system_clock::time_point modified, system_clock::time_point now,
                       std::chrono::seconds after) {
  if (modified > now) return false;
  return now - modified > after;
}

namespace {

// The kernel lock every holder of ours keeps on its lock file (see
// LockFileGuard), tried without waiting: Taken (and given back at once) when no
// live holder has it.
LockAttempt probe_kernel_lock(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return LockAttempt::Unsupported;
  struct stat st {};
  LockAttempt attempt = LockAttempt::Unsupported;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) attempt = try_advisory_lock(fd, true);
  ::close(fd);
  return attempt;
}

}  // namespace

LockOwner lock_file_owner(const fs::path& path) {
  // A holder alive anywhere, even in another process namespace where its id
  // means nothing here, keeps the kernel lock. Without it (an owner that is
  // gone, or a lock made by an older version that took none) the recorded id
  // decides; where the lock cannot be tried, nothing is known.
  switch (probe_kernel_lock(path)) {
    case LockAttempt::HeldByAnother:
      return LockOwner::Alive;
    case LockAttempt::Unsupported:
      return LockOwner::Unknown;
    case LockAttempt::Taken:
      break;
  }
  constexpr uint64_t kMaxLockLine = 4096;
  const auto line = read_file_bytes(path, kMaxLockLine);
  if (!line || !line->starts_with("pid=")) return LockOwner::Unknown;
  const char* first = line->data() + 4;
  const char* last = line->data() + line->size();
  uint64_t pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || end == first || (end != last && *end != ' ' && *end != '\n')) {
    return LockOwner::Unknown;
  }
  if (pid == 0 || pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) {
    return LockOwner::Unknown;
  }
  return process_exists(pid) ? LockOwner::Alive : LockOwner::Gone;
}

namespace {

bool is_stale(const fs::path& path, const struct stat& st, std::chrono::seconds after) {
  if (S_ISREG(st.st_mode)) {
    // A holder that runs is never overtaken, however long it holds the lock.
    if (probe_kernel_lock(path) == LockAttempt::HeldByAnother) return false;
    if (lock_file_owner(path) == LockOwner::Gone) return true;
  }
  return lock_age_is_stale(modification_time(st), clock().now_wall(), after);
}

}  // namespace

std::optional<LockFileGuard::Identity> judge_stale_lock(const fs::path& path,
                                                        std::chrono::seconds after) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !is_stale(path, st, after)) return std::nullopt;
  return identity_of(st);
}

bool lock_file_is_stale(const fs::path& path, std::chrono::seconds after) {
  return judge_stale_lock(path, after).has_value();
}

namespace {

// The entry at `path` judged stale as `judged`, moved aside to a fresh
// temporary name and removed there when it is the entry judged. Another entry
// moved in its stead (a lock taken over since) goes back to the path at once,
// never over a lock made there meanwhile; in that rare case it is removed: a
// lock stands at the path either way.
Result<bool> remove_moved_aside(const fs::path& path, const LockFileGuard::Identity& judged) {
  Result<fs::path> moved = move_to_temporary_name(path);
  if (!moved) {
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0 && errno == ENOENT) return false;
    return fail(std::move(moved).error());
  }
  struct stat st {};
  const bool same = ::lstat(moved->c_str(), &st) == 0 && identity_of(st) == judged;
  if (!same && rename_no_replace(*moved, path)) return false;
  if (::unlink(moved->c_str()) != 0) {
    if (errno == ENOENT) return false;
    return fail(os_error(last_os_error()));
  }
  return same;
}

}  // namespace

Result<bool> remove_stale_lock(const fs::path& path, const LockFileGuard::Identity& judged) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || identity_of(st) != judged) return false;
  if (S_ISDIR(st.st_mode)) {
    // Only an empty folder goes, and a lock file made at the path since never
    // does.
    if (::rmdir(path.c_str()) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(os_error(last_os_error()));
  }
  if (S_ISREG(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ELOOP)) return false;
    if (fd >= 0) {
      struct stat opened {};
      if (::fstat(fd, &opened) != 0 || identity_of(opened) != judged) {
        ::close(fd);
        return false;
      }
      // Whoever holds the stale file's kernel lock is its live holder or
      // another taker checking and removing it: the path cannot change while
      // this process has it, as every taker and the doctor go through here.
      const LockAttempt attempt = try_advisory_lock(fd);
      if (attempt != LockAttempt::Unsupported) {
        Result<bool> removed = false;
        struct stat named {};
        if (attempt == LockAttempt::Taken && ::lstat(path.c_str(), &named) == 0 &&
            identity_of(named) == judged) {
          if (::unlink(path.c_str()) == 0) {
            removed = true;
          } else if (errno != ENOENT) {
            removed = fail(os_error(last_os_error()));
          }
        }
        ::close(fd);
        return removed;
      }
      ::close(fd);
    }
  }
  return remove_moved_aside(path, judged);
}

bool remove_stale_lock_file(const fs::path& path) {
  const std::optional<LockFileGuard::Identity> judged = judge_stale_lock(path);
  if (!judged) return false;
  const Result<bool> removed = remove_stale_lock(path, *judged);
  return removed && *removed;
}

namespace {

// Creates the lock with its owner line already in it: the line goes into an
// unnamed file in the lock's folder, which is then linked into place (failing
// when a lock is there). A process killed at any moment leaves no lock or one
// whose owner can be judged, never an empty one that looks held until it is
// old. Nullopt (with `unsupported` set) where the system cannot do that.
Result<std::optional<LockFileGuard>> create_lock_with_line(const fs::path& path,
                                                           bool& unsupported) {
  const std::optional<int> opened = TRY(open_unnamed_file(path.parent_path(), 0644));
  if (!opened) {
    unsupported = true;
    return std::optional<LockFileGuard>();
  }
  const int fd = *opened;
  // The line is informative only: a failed write still gives a held lock.
  (void)write_all(fd, lock_file_line(current_process_id(), wall_unix_millis()));
  // The kernel lock is taken before the file has a name, so it is never seen
  // without it while this process lives.
  (void)try_advisory_lock(fd);
  struct stat st {};
  const bool have_identity = ::fstat(fd, &st) == 0;
  Result<NameGiven> linked = link_unnamed_file(fd, path);
  if (!linked || *linked != NameGiven::Linked) {
    ::close(fd);
    if (!linked) return fail(std::move(linked).error());
    if (*linked == NameGiven::Unsupported) unsupported = true;
    return std::optional<LockFileGuard>();
  }
  if (!have_identity && ::lstat(path.c_str(), &st) != 0) {
    auto ec = last_os_error();
    ::unlink(path.c_str());
    ::close(fd);
    return fail(os_error(ec));
  }
  return std::optional<LockFileGuard>(LockFileGuard(path, identity_of(st), fd));
}

}  // namespace

Result<std::optional<LockFileGuard>> try_create_lock_file(const fs::path& path) {
  bool unsupported = false;
  std::optional<LockFileGuard> created = TRY(create_lock_with_line(path, unsupported));
  if (created || !unsupported) return created;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<LockFileGuard>();
    return fail(os_error(last_os_error()));
  }
  // The kernel lock before the line: a file with our id in it always has it.
  // Another process only tries it for a moment.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // The line is informative only: a failed write still leaves the lock held.
  (void)write_all(fd, lock_file_line(current_process_id(), wall_unix_millis()));
  // Identity after the write, which may have moved the modification time.
  struct stat st {};
  bool have_identity = ::fstat(fd, &st) == 0;
  if (!have_identity && ::lstat(path.c_str(), &st) != 0) {
    auto ec = last_os_error();
    ::unlink(path.c_str());
    ::close(fd);
    return fail(os_error(ec));
  }
  return std::optional<LockFileGuard>(LockFileGuard(path, identity_of(st), fd));
}

Result<LockFileGuard> acquire_lock_file(const fs::path& path, std::string_view label) {
  const auto started = clock().now_monotonic();
  for (;;) {
    auto attempt = try_create_lock_file(path);
    if (!attempt)
      return fail(context_failed_to_create_lock(std::move(attempt).error(), label, path));
    if (*attempt) return std::move(**attempt);

    if (remove_stale_lock_file(path)) continue;  // taken over: try again at once
    // A program that is ending does not wait for another's lock.
    if (shutdown_requested()) return fail(shutdown_error());
    if (clock().now_monotonic() - started >= kLockWaitLimit) {
      return fail(fmt::format("timed out waiting for {} lock: {}", label, path.string()),
                  ErrorKind::LockTimeout);
    }
    clock().sleep_for(kLockRetryPause);
  }
}

}  // namespace tallowick

#include "platform/lock_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/advisory_lock.h"
#include "platform/atomic_write.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_contexts.h"
#include "platform/file_facts.h"
#include "platform/file_io.h"
#include "platform/leftovers.h"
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

// The process namespace the system starts with: every process shows in it.
constexpr std::string_view kFirstProcessNamespace = "pid:[4026531836]";

const std::string& own_process_namespace() {
  static const std::string name = process_namespace();
  return name;
}

// The process namespace the lock file at `path` (never followed) records its
// maker ran in; nothing where none is recorded (a file system without extended
// attributes, or a lock made by an older version).
std::optional<std::string> recorded_attribute(const fs::path& path, const char* attribute) {
  char recorded[2048];
  const ssize_t size = ::lgetxattr(path.c_str(), attribute, recorded, sizeof(recorded));
  if (size < 0) return std::nullopt;
  return std::string(recorded, static_cast<size_t>(size));
}

std::optional<std::string> maker_namespace(const fs::path& path) {
  return recorded_attribute(path, kMakerNamespaceAttribute);
}

// Whether the file system of `path` keeps extended attributes at all.
bool keeps_attributes(const fs::path& path) {
  return ::lgetxattr(path.c_str(), kMakerNamespaceAttribute, nullptr, 0) >= 0 || errno != ENOTSUP;
}

// Whether every process of the namespace the lock file at `path` records its
// maker ran in shows in this process's: this one is the first, or one above
// the maker's.
bool maker_shows_here(const fs::path& path) {
  const std::string& own = own_process_namespace();
  if (own == kFirstProcessNamespace) return true;
  const std::optional<std::string> above = recorded_attribute(path, kMakerNamespacesAboveAttribute);
  return above && ("\n" + *above).find("\n" + own + "\n") != std::string::npos;
}

// What a lock's line says of the kernel lock its maker holds on it (see
// lock_file_line).
constexpr std::string_view kKernelLockClaim = " kernel_lock_device=";
// The longest line a lock of ours holds.
constexpr size_t kMaxLockLine = 4096;

// The device number the first line of `text` says its maker holds the kernel
// lock through; none where it says none (or is not whole: a claim is read only
// up to its line's end).
std::optional<uint64_t> claimed_kernel_lock_device(std::string_view text) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  const size_t at = line.find(kKernelLockClaim);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = line.substr(at + kKernelLockClaim.size());
  uint64_t device = 0;
  const auto [last, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), device);
  if (ec != std::errc() || digits.empty() || last != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return device;
}

// The bytes at the start of the file open as `fd` (at most kMaxLockLine).
std::string read_start(int fd) {
  std::string text(kMaxLockLine, '\0');
  ssize_t n = -1;
  do {
    n = ::pread(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

// Adds to the line `line` of the lock file open as `fd` (for writing, or, where
// it is not, opened again by `path` for writing while that is still the same
// file) the claim that its maker holds the kernel lock through the view of
// device `device`. The claim takes the place of the line's end: a judge reads
// it only once it is whole.
void claim_kernel_lock(int fd, const fs::path& path, std::string_view line, uint64_t device) {
  if (line.empty() || line.back() != '\n') return;
  const std::string claim = fmt::format("{}{}\n", kKernelLockClaim, device);
  const off_t at = static_cast<off_t>(line.size() - 1);
  if (::pwrite(fd, claim.data(), claim.size(), at) == static_cast<ssize_t>(claim.size())) return;
  const int writer = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) return;
  struct stat held {};
  struct stat opened {};
  if (::fstat(fd, &held) == 0 && ::fstat(writer, &opened) == 0 && held.st_dev == opened.st_dev &&
      held.st_ino == opened.st_ino) {
    (void)!::pwrite(writer, claim.data(), claim.size(), at);
  }
  ::close(writer);
}

// Withdraws that claim from the lock file open as `fd` (reopened by `path` for
// writing where `fd` is not): its line ends before it. One byte is written, so
// a judge reads the claim whole or not at all. True when the file changed.
bool withdraw_kernel_lock_claim(int fd, const fs::path& path) {
  const std::string text = read_start(fd);
  const size_t end = text.find('\n');
  const size_t at = text.find(kKernelLockClaim);
  if (end == std::string::npos || at == std::string::npos || at > end) return false;
  const off_t offset = static_cast<off_t>(at);
  if (::pwrite(fd, "\n", 1, offset) == 1) return true;
  const int writer = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) return false;
  struct stat held {};
  struct stat opened {};
  bool written = false;
  if (::fstat(fd, &held) == 0 && ::fstat(writer, &opened) == 0 && held.st_dev == opened.st_dev &&
      held.st_ino == opened.st_ino) {
    written = ::pwrite(writer, "\n", 1, offset) == 1;
  }
  ::close(writer);
  return written;
}

LockFileGuard::Identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The locks this process holds where the file system takes no kernel lock,
// and the thread that keeps their modification times from ageing: without the
// kernel lock, a lock's age is all another process can judge it by. The
// thread wakes every second but touches a lock only once its time is
// kLockRefreshAfter old, so a time set back by anyone is put right within a
// second. A refresh changes the lock's identity, which the guard takes back
// when it stops (under the table's mutex, so no refresh comes between).
class HeldLockRefresher {
 public:
  static HeldLockRefresher& instance() {
    // Never destroyed: the thread may still wake while the process ends.
    static HeldLockRefresher* refresher = new HeldLockRefresher();
    return *refresher;
  }

  uint64_t start(int fd, const LockFileGuard::Identity& identity) {
    std::lock_guard lock(mutex_);
    const uint64_t token = ++last_token_;
    held_[token] = Held{fd, identity};
    if (!thread_started_) {
      thread_started_ = true;
      std::thread([this] { run(); }).detach();
    }
    return token;
  }

  // One round for the lock `token` now, as the thread makes it.
  void refresh_now(uint64_t token) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(token);
    if (it != held_.end()) refresh(it->second, system_clock::now());
  }

  LockFileGuard::Identity stop(uint64_t token) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(token);
    if (it == held_.end()) return {};
    const LockFileGuard::Identity identity = it->second.identity;
    held_.erase(it);
    return identity;
  }

 private:
  struct Held {
    int fd;
    LockFileGuard::Identity identity;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      woken_.wait_for(lock, std::chrono::seconds(1));
      if (held_.empty()) continue;
      // The system's own clock: this thread never reads the replaceable one,
      // which a test may replace at any moment.
      const system_clock::time_point now = system_clock::now();
      for (auto& [token, held] : held_) refresh(held, now);
    }
  }

  static void refresh(Held& held, system_clock::time_point now) {
    struct stat st {};
    if (::fstat(held.fd, &st) != 0) return;
    const system_clock::time_point modified = modification_time(st);
    if (modified > now || now - modified < kLockRefreshAfter) return;
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const timespec stamp{static_cast<time_t>(since_epoch / 1'000'000'000),
                         static_cast<long>(since_epoch % 1'000'000'000)};
    const timespec times[2] = {stamp, stamp};
    if (::futimens(held.fd, times) == 0 && ::fstat(held.fd, &st) == 0) {
      held.identity = identity_of(st);
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  std::map<uint64_t, Held> held_;
  uint64_t last_token_ = 0;
  bool thread_started_ = false;
};

// Removes the name `path` of a lock file this process has open as `fd` (-1:
// none) while it still has it open, under the kernel lock it keeps there:
// until the name is gone, that lock tells every judge, in any process
// namespace, that the file's holder runs. Where the file system keeps a
// removed file still open as a hidden entry of its folder (FUSE, NFS), the
// file first moves, still open and locked, to a name of an atomic write's
// temporary file of this process's own in the same folder (taken by an empty
// file first, so nothing else is ever replaced), then `fd` is closed (and set
// to -1), and only then does that name go: no hidden entry is left, and a
// process killed between the steps leaves only a temporary file that nobody
// holds, which the sweep of abandoned temporary files takes. Elsewhere the
// name goes first and the caller closes `fd` after. As unlink: 0, or -1 with
// errno set. For a take-over, whose turn keeps every other remover off the
// path; a holder lets its own lock go by remove_own_name.
int remove_held_name(const fs::path& path, int& fd) {
  if (fd >= 0 && removal_lingers_while_open(fd)) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    Result<TempFile> placeholder = create_marked_temp_file(folder);
    if (placeholder) {
      const fs::path aside = placeholder->path();
      // Closed before the move, so the file system keeps no hidden entry of it.
      placeholder->forget_name();
      *placeholder = TempFile();
      if (::rename(path.c_str(), aside.c_str()) == 0) {
        struct stat moved {};
        const bool known = ::fstat(fd, &moved) == 0;
        ::close(std::exchange(fd, -1));
        struct stat named {};
        if (known && ::lstat(aside.c_str(), &named) == 0 &&
            identity_of(named) == identity_of(moved)) {
          ::unlink(aside.c_str());  // failure ignored: the sweep takes the name
        }
        return 0;
      }
      const int error = errno;
      ::unlink(aside.c_str());
      errno = error;
      if (error == ENOENT) return -1;
    }
    // No temporary name to be had, or no move to it: removed while held, its
    // hidden entry goes when it is closed, right after.
  }
  return ::unlink(path.c_str());
}

// Lets go of the lock file `path` that a guard holds (open as `fd`, -1: none;
// `own` its identity), removing it only while it is still the guard's own. A
// check of the name followed by a removal by that name would remove whatever
// stands there by then: a holder paused between the two (where no kernel
// lock keeps it from being judged stale) may have had its lock taken over
// meanwhile, and the new holder's file put at the path. So the file at the
// path first moves, in one step, to a name of an atomic write's temporary
// file of this process's own in the same folder (taken by an empty file
// first and closed, so nothing but that is replaced and the file system keeps
// no hidden entry of it); only the file found there, the guard's own, is
// removed, after `fd` is closed (and set to -1), so no hidden entry of it is
// left either. Another's file goes back to the path, never replacing
// anything: where a third process made its lock there in that moment, the
// file moved stays under the temporary name, so its holder finds its lock
// lost at its next check (LockFileGuard::still_held) and writes nothing more,
// and the sweep of abandoned temporary files takes it once that holder is
// gone. (On a file system without a no-replace rename, such as FUSE mounts
// that do not pass the flag on, the put-back checks the path and then moves:
// a lock made between the two is replaced, and its holder finds it lost in
// the same way.) A process killed between the steps leaves only a temporary
// file, taken by that sweep once nobody holds it. Where no temporary name can
// be had (a full folder), the file is checked and removed by its name.
void remove_own_name(const fs::path& path, int& fd, const LockFileGuard::Identity& own) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Result<TempFile> placeholder = create_marked_temp_file(folder);
  if (!placeholder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && identity_of(st) == own) (void)remove_held_name(path, fd);
    return;
  }
  const fs::path aside = placeholder->path();
  placeholder->forget_name();
  *placeholder = TempFile();
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    ::unlink(aside.c_str());
    return;
  }
  // The descriptor keeps the inode from being used again; without one, the
  // whole identity tells.
  struct stat moved {};
  struct stat held {};
  const bool is_own = ::lstat(aside.c_str(), &moved) == 0 &&
                      (fd >= 0 ? ::fstat(fd, &held) == 0 && moved.st_dev == held.st_dev &&
                                     moved.st_ino == held.st_ino
                               : identity_of(moved) == own);
  if (is_own) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
    ::unlink(aside.c_str());  // failure ignored: the sweep takes the name
    return;
  }
  // Moved back by a rename alone, never by a link and an unlink: its holder
  // keeps it open, and a file system that keeps a removed file still open as
  // a hidden entry (FUSE) would keep one of the name unlinked.
  (void)rename_no_replace_never_linking(aside, path);
}

}  // namespace

LockFileGuard::LockFileGuard(fs::path path, Identity identity, int fd)
    : path_(std::move(path)), identity_(identity), fd_(fd) {}

void LockFileGuard::keep_fresh() {
  if (fd_ >= 0 && refresh_token_ == 0) {
    refresh_token_ = HeldLockRefresher::instance().start(fd_, identity_);
  }
}

void LockFileGuard::stop_refreshing() {
  if (refresh_token_ != 0) {
    identity_ = HeldLockRefresher::instance().stop(std::exchange(refresh_token_, 0));
  }
}

void LockFileGuard::moved_to(fs::path path) {
  if (!path_.empty()) path_ = std::move(path);
}

Status LockFileGuard::still_held(std::string_view label) const {
  // A stopped holder's lock is old when it goes on: put right first, it is no
  // longer judged stale by anyone who looks from now on.
  if (refresh_token_ != 0) HeldLockRefresher::instance().refresh_now(refresh_token_);
  struct stat st {};
  bool own = false;
  if (::lstat(path_.c_str(), &st) == 0) {
    const Identity now = identity_of(st);
    // The open descriptor keeps the inode from being used again, and the time
    // is the refresher's to change.
    own = fd_ >= 0 ? now.device == identity_.device && now.inode == identity_.inode
                   : now == identity_;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return fail(os_error(last_os_error())
                    .context(fmt::format("failed to check {} lock {}", label, path_.string())));
  }
  if (own) return {};
  return fail(fmt::format(
      "the {} lock {} was taken over by another process while this one was paused; run the "
      "command again",
      label, path_.string()));
}

LockFileGuard::~LockFileGuard() { release(); }

LockFileGuard::LockFileGuard(LockFileGuard&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      identity_(other.identity_),
      fd_(std::exchange(other.fd_, -1)),
      refresh_token_(std::exchange(other.refresh_token_, 0)) {}

LockFileGuard& LockFileGuard::operator=(LockFileGuard&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    identity_ = other.identity_;
    fd_ = std::exchange(other.fd_, -1);
    refresh_token_ = std::exchange(other.refresh_token_, 0);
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
  const LockAttempt attempt = try_advisory_lock(fd);
  LockFileGuard guard(std::move(path), identity_of(st), fd);
  if (attempt == LockAttempt::Unsupported) guard.keep_fresh();
  return guard;
}

void LockFileGuard::release() {
  stop_refreshing();
  if (!path_.empty()) {
    struct stat st {};
    // Failures are ignored: nothing useful can be done here.
    if (::lstat(path_.c_str(), &st) == 0 && identity_of(st) == identity_) {
      remove_own_name(path_, fd_, identity_);
    }
    path_.clear();
  }
  // The kernel lock goes last: until the file's name is gone, it says its owner runs.
  close_descriptor();
}

void LockFileGuard::close_descriptor() {
  stop_refreshing();
  if (fd_ < 0) return;
  // While the name stands, a judge must not take the lock's free kernel lock
  // for its holder's end: the claim goes first. The guard's identity follows
  // the change of time that makes.
  struct stat st {};
  if (!path_.empty() && withdraw_kernel_lock_claim(fd_, path_) && ::fstat(fd_, &st) == 0) {
    identity_ = identity_of(st);
  }
  ::close(std::exchange(fd_, -1));
}

std::string lock_file_line(uint64_t pid, uint64_t created_unix_ms,
                           std::optional<uint64_t> kernel_lock_device) {
  if (!kernel_lock_device) return fmt::format("pid={} created_unix_ms={}\n", pid, created_unix_ms);
  return fmt::format("pid={} created_unix_ms={}{}{}\n", pid, created_unix_ms, kKernelLockClaim,
                     *kernel_lock_device);
}

bool lock_age_is_stale(system_clock::time_point modified, system_clock::time_point now,
                       std::chrono::seconds after) {
  if (modified > now) return false;
  return now - modified > after;
}

namespace {

// What a look at a lock file tells of its holder's kernel lock.
struct KernelLockProbe {
  LockAttempt attempt = LockAttempt::Unsupported;
  // Whether the line, read once the lock was found free, says its maker holds
  // the kernel lock through a view of the device the file was opened on here:
  // the lock found free is then the very one the maker held, so it ended.
  bool free_where_claimed = false;
};

// The kernel lock every holder of ours keeps on its lock file (see
// LockFileGuard), tried without waiting: Taken (and given back at once) when no
// live holder has it. The line is read after the lock is found free: a holder
// withdraws its claim before it lets its lock go, so a claim read then is one
// whose maker ended holding it.
KernelLockProbe probe_kernel_lock(const fs::path& path) {
  KernelLockProbe probe;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return probe;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) probe.attempt = try_advisory_lock(fd, true);
  if (probe.attempt == LockAttempt::Taken) {
    const std::optional<uint64_t> device = claimed_kernel_lock_device(read_start(fd));
    probe.free_where_claimed = device && *device == static_cast<uint64_t>(st.st_dev);
  }
  ::close(fd);
  return probe;
}

}  // namespace

namespace {

// The process id the line of the lock at `path` records (read only from a
// small regular file, without blocking, never through a link); nothing when
// it records none that can name a process.
std::optional<uint64_t> recorded_maker_id(const fs::path& path) {
  const auto line = read_file_bytes(path, kMaxLockLine);
  if (!line || !line->starts_with("pid=")) return std::nullopt;
  const char* first = line->data() + 4;
  const char* last = line->data() + line->size();
  uint64_t pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || end == first || (end != last && *end != ' ' && *end != '\n')) {
    return std::nullopt;
  }
  if (pid == 0 || pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) {
    return std::nullopt;
  }
  return pid;
}

}  // namespace

uint64_t lock_file_maker_id(const fs::path& path) {
  const std::optional<uint64_t> pid = recorded_maker_id(path);
  if (!pid) return 0;
  const std::optional<std::string> maker = maker_namespace(path);
  const std::string& own = own_process_namespace();
  if (!maker || own.empty() || *maker == own) return *pid;
  return process_id_here(*maker, *pid).value_or(0);
}

LockOwner lock_file_owner(const fs::path& path) {
  // A holder alive anywhere, even in another process namespace where its id
  // means nothing here, keeps the kernel lock; one that held it on this very
  // file through this view and lets it be taken has ended.
  const KernelLockProbe probe = probe_kernel_lock(path);
  const LockAttempt kernel_lock = probe.attempt;
  if (kernel_lock == LockAttempt::HeldByAnother) return LockOwner::Alive;
  if (probe.free_where_claimed) return LockOwner::Gone;
  const std::optional<uint64_t> recorded = recorded_maker_id(path);
  if (!recorded) return LockOwner::Unknown;
  const uint64_t pid = *recorded;
  // Without the kernel lock (an owner that is gone, or a lock made where none
  // is taken or by an older version that took none) the recorded id decides,
  // in the namespace the lock records it was given in: a maker in a namespace
  // whose processes show here (one below this one, or any from the first) is
  // looked for there, so a killed one is gone at once and its id is never
  // taken for a process of this namespace's. Where the lock cannot be tried, the id
  // decides only for a lock made in this namespace or one seen from here:
  // elsewhere a live maker's id may name no process here.
  const std::optional<std::string> maker = maker_namespace(path);
  const std::string& own = own_process_namespace();
  // Where the file system keeps no extended attributes, no maker records its
  // namespace there: the id is judged in this one.
  const bool made_here = !own.empty() && (maker ? *maker == own : !keeps_attributes(path));
  if (maker && !own.empty() && !made_here) {
    if (const std::optional<bool> runs =
            process_runs_in_namespace(*maker, pid, maker_shows_here(path))) {
      return *runs ? LockOwner::Alive : LockOwner::Gone;
    }
    // Its id names no process here, or another one; and a free kernel lock
    // that its line does not claim may be held through another view, or not
    // at all by a maker refused kernel locks.
    return LockOwner::Unknown;
  }
  if (kernel_lock == LockAttempt::Unsupported && !made_here) return LockOwner::Unknown;
  return process_exists(pid) ? LockOwner::Alive : LockOwner::Gone;
}

namespace {

bool is_stale(const fs::path& path, const struct stat& st, std::chrono::seconds after) {
  if (S_ISREG(st.st_mode)) {
    // A holder that runs is never overtaken, however long it holds the lock.
    if (probe_kernel_lock(path).attempt == LockAttempt::HeldByAnother) return false;
    if (lock_file_owner(path) == LockOwner::Gone) return true;
  }
  // Without the kernel lock, a live holder keeps its lock's time fresh.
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

constexpr std::string_view kTakeOverSuffix = ".takeover";

}  // namespace

fs::path take_over_lock_path(const fs::path& path) {
  fs::path companion = path;
  companion += kTakeOverSuffix;
  return companion;
}

bool is_take_over_lock_name(std::string_view name, std::string_view lock_name) {
  if (!name.starts_with(lock_name) || name.size() == lock_name.size()) return false;
  name.remove_prefix(lock_name.size());
  while (name.starts_with(kTakeOverSuffix)) name.remove_prefix(kTakeOverSuffix.size());
  return name.empty();
}

std::vector<fs::path> take_over_locks_beside(const fs::path& path) {
  std::vector<fs::path> found;
  const std::string lock_name = path.filename().string();
  std::error_code ec;
  fs::directory_iterator it(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_take_over_lock_name(name, lock_name)) found.push_back(path.parent_path() / name);
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() < b.native().size();
  });
  return found;
}

namespace {

Result<std::optional<LockFileGuard>> create_lock(const fs::path& path, bool keep_fresh,
                                                 LockFileGuard::Identity* made = nullptr);
Result<bool> remove_stale_entry(const fs::path& path, const LockFileGuard::Identity& judged,
                                fs::path* in_the_way);

// Whether the entry at `path` (never followed) is the one of `identity`.
bool entry_is(const fs::path& path, const LockFileGuard::Identity& identity) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && identity_of(st) == identity;
}

// Whether the folder at `path` has entries in it (or cannot be read).
bool folder_has_entries(const fs::path& path) {
  std::error_code ec;
  const bool empty = fs::is_empty(path, ec);
  return ec || !empty;
}

// Whether `path`'s name fits the limit its file system sets on names: a
// companion one level deeper than the deepest that fits can never be made.
bool name_fits(const fs::path& path) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  return path.filename().native().size() <= static_cast<size_t>(limit);
}

// The companion a taker holds for its take-over, with the identity it was made with.
struct Turn {
  fs::path path;
  LockFileGuard::Identity identity;
};

// Removes the entry at `path` judged stale (`judged`), in the take-over's turn
// (see take_over_in_turn): a lock file under the kernel lock on the stale file
// itself, which a live holder (or a taker of an older version) keeps while it
// runs; a link or a FIFO by its own name, never followed; an empty folder.
// Immediately before the removal, the turn is checked to be still this
// taker's and the entry still the one judged: a taker paused long enough for
// its companion to age may have had its turn taken over meanwhile, and the
// entry may have been removed by that taker and made anew. A folder with
// entries is never removed: kNotALockFile.
Result<bool> remove_in_turn(const fs::path& path, const LockFileGuard::Identity& judged,
                            const Turn* turn) {
  const auto still_judged = [&] {
    return (turn == nullptr || entry_is(turn->path, turn->identity)) && entry_is(path, judged);
  };
  const auto removed_by = [&](int result) -> Result<bool> {
    if (result == 0) return true;
    if (errno == ENOENT) return false;
    if (errno == ENOTEMPTY || errno == EEXIST) return fail(std::string(kNotALockFile));
    return fail(os_error(last_os_error()));
  };
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || identity_of(named) != judged) return false;
  if (!S_ISREG(named.st_mode)) {
    if (S_ISDIR(named.st_mode) && folder_has_entries(path)) {
      return fail(std::string(kNotALockFile));
    }
    if (!still_judged()) return false;
    return removed_by(S_ISDIR(named.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str()));
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return false;
    return fail(os_error(last_os_error()));
  }
  Result<bool> removed = false;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && identity_of(opened) == judged &&
      try_advisory_lock(fd) != LockAttempt::HeldByAnother && still_judged()) {
    // Removed under the kernel lock just taken: a maker that has linked the
    // lock into place but not yet taken that lock by its name (the line's id
    // naming no process where this judge runs) waits for it, and finds its
    // lock gone once this lets go.
    removed = removed_by(remove_held_name(path, fd));
  }
  if (fd >= 0) ::close(fd);
  return removed;
}

// The take-over, serialised among all takers (the doctor too) by the companion
// lock file take_over_lock_path(path), made as any lock file is: while a taker
// holds it, it is the only process that removes anything at `path`. The entry
// there is then still the one judged (checked again right before the
// removal) unless its holder removed it, which a holder judged stale (gone,
// or not keeping its lock fresh) never does; and no creator can make a lock at
// the path while that entry stands. Nothing is ever moved off the path, so a
// lock made after the judgement is never touched. A companion left by a killed
// taker is an ordinary stale lock file (its kernel lock is gone; where there
// is none, it is never kept fresh): it is taken over the same way, one level
// deeper, so it blocks the lock no longer than a stale lock does, at any depth.
// The depth ends where a companion's name would be too long for the file
// system: the deepest entry is removed without a turn of its own, under its
// kernel lock where there is one. False while another taker is at work, its
// companion then named in `in_the_way`.
Result<bool> take_over_in_turn(const fs::path& path, const LockFileGuard::Identity& judged,
                               fs::path* in_the_way) {
  const fs::path companion = take_over_lock_path(path);
  if (!name_fits(companion)) return remove_in_turn(path, judged, nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Turn turn{companion, {}};
    Result<std::optional<LockFileGuard>> created = create_lock(companion, false, &turn.identity);
    // Whatever keeps the turn from being made is named.
    if (!created) return fail(std::move(created).error().context(companion.string()));
    if (*created) {
      Result<bool> removed = remove_in_turn(path, judged, &turn);
      (*created)->release();
      return removed;
    }
    const std::optional<LockFileGuard::Identity> abandoned = judge_stale_lock(companion);
    if (!abandoned) {
      if (in_the_way != nullptr) *in_the_way = companion;
      return false;
    }
    if (!TRY(remove_stale_entry(companion, *abandoned, in_the_way))) return false;
  }
  return false;
}

Result<bool> remove_stale_entry(const fs::path& path, const LockFileGuard::Identity& judged,
                                fs::path* in_the_way) {
  if (!entry_is(path, judged)) return false;
  return take_over_in_turn(path, judged, in_the_way);
}

}  // namespace

Result<bool> remove_stale_lock(const fs::path& path, const LockFileGuard::Identity& judged,
                               fs::path* in_the_way) {
  return remove_stale_entry(path, judged, in_the_way);
}

Result<bool> take_over_stale_lock(const fs::path& path, fs::path* in_the_way) {
  const std::optional<LockFileGuard::Identity> judged = judge_stale_lock(path);
  if (!judged) return false;
  Result<bool> removed = remove_stale_lock(path, *judged, in_the_way);
  // Only what no take-over ever removes fails; any other failed removal is
  // waited on as a live lock is.
  if (!removed && removed.error().chain().back() != kNotALockFile) return false;
  return removed;
}

bool remove_stale_lock_file(const fs::path& path) {
  const Result<bool> removed = take_over_stale_lock(path);
  return removed && *removed;
}

namespace {

// Creates the lock with its owner line already in it: the line goes into an
// unnamed file in the lock's folder, which is then linked into place (failing
// when a lock is there). A process killed at any moment leaves no lock or one
// whose owner can be judged, never an empty one that looks held until it is
// old. Nullopt (with `unsupported` set) where the system cannot do that.
// `kernel_lock` tells whether the file system took the kernel lock.
Result<std::optional<LockFileGuard>> create_lock_with_line(const fs::path& path, bool& unsupported,
                                                           bool& kernel_lock,
                                                           LockFileGuard::Identity& made) {
  const std::optional<int> opened = TRY(open_unnamed_file(path.parent_path(), 0644));
  if (!opened) {
    unsupported = true;
    return std::optional<LockFileGuard>();
  }
  const int fd = *opened;
  // Its maker recorded beside the id its line carries, which names a process
  // only in the namespace it was given in.
  record_maker(fd);
  // The kernel lock is taken before the file has a name, so it is never seen
  // without it while this process lives; the line says so, and through which
  // view.
  kernel_lock = try_advisory_lock(fd) != LockAttempt::Unsupported;
  struct stat st {};
  std::optional<uint64_t> device;
  if (kernel_lock && ::fstat(fd, &st) == 0) device = static_cast<uint64_t>(st.st_dev);
  // The line is informative only: a failed write still gives a held lock.
  (void)write_all(fd, lock_file_line(current_process_id(), wall_unix_millis(), device));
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
  made = identity_of(st);
  return std::optional<LockFileGuard>(LockFileGuard(path, made, fd));
}

// Takes the kernel lock on the lock file open as `fd`, waiting only for a
// process that looks at it for a moment (a judge of its staleness); true when
// taken, false where the file system takes none.
bool take_kernel_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Opens the lock file just named `path` (never through a link): the guard's
// own description of it, opened by the lock's name, which every judge of the
// lock opens too (a FUSE file system may give each name of a file a kernel
// lock of its own). Nullopt when the file at the path is no longer the one
// made (`made`).
Result<std::optional<int>> open_by_name(const fs::path& path, const struct stat& made) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return std::optional<int>();
    return fail(os_error(last_os_error()));
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != made.st_dev || opened.st_ino != made.st_ino) {
    ::close(fd);
    return std::optional<int>();
  }
  return std::optional<int>(fd);
}

// The same where no unnamed file can be made (FUSE mounts; FAT and exFAT):
// the line goes into a hidden file of its own in the lock's folder, named as an
// atomic write's temporary file and marked in use as one (its kernel lock,
// taken before the line), which then takes the lock's name, never replacing a
// lock there, in the first of these ways the file system has:
//  1. a no-replace rename (FAT and exFAT in the kernel): the file moves, with
//     its descriptor and kernel lock, and leaves no other name;
//  2. a hard link (bindfs and most FUSE mounts, NFS): the lock is then opened
//     by its own name and takes its kernel lock there, the hidden file is
//     closed and only then loses its name, so nothing the program holds open
//     is ever removed (such file systems keep a removed file that is still
//     open as a hidden entry of its folder until it is closed);
//  3. neither (FAT and exFAT through FUSE): the hidden file goes, and the lock
//     is created by its name, its kernel lock taken, then its line written.
//     Only this way shows a lock without its line, for a moment, or for good
//     where its maker was killed then: judged as lock_file.h says.
// A process killed before the lock has its name leaves only the hidden file,
// which the sweep of abandoned temporary files removes (made here too, in the
// lock's folder after each lock made in any of these ways: in a folder where
// nothing else is written, such as the user's fonts folder, nothing else would
// take it); killed between the link and the removal of the hidden name, it
// leaves a lock with its line, and the hidden name of the same file, which the
// sweep removes once that is free.
Result<std::optional<LockFileGuard>> create_lock_through_hidden_file(
    const fs::path& path, bool& kernel_lock, LockFileGuard::Identity& made) {
  const fs::path folder = path.parent_path();
  TempFile hidden = TRY(create_marked_temp_file(folder));
  kernel_lock = try_advisory_lock(hidden.fd()) != LockAttempt::Unsupported;
  // The line is informative only: a failed write still leaves the lock held.
  // It claims the kernel lock only once that is held on the file at its name.
  const std::string line = lock_file_line(current_process_id(), wall_unix_millis());
  (void)hidden.write_all(line);
  struct stat st {};
  if (::fstat(hidden.fd(), &st) != 0) return fail(os_error(last_os_error()));
  // The claim added to the line of the lock open as `fd`, and the identity
  // read after it.
  const auto claim = [&](int fd) {
    if (kernel_lock) claim_kernel_lock(fd, path, line, static_cast<uint64_t>(st.st_dev));
    struct stat claimed {};
    if (::fstat(fd, &claimed) == 0) st = claimed;
  };
  const auto guarded = [&](int fd) {
    made = identity_of(st);
    return std::optional<LockFileGuard>(LockFileGuard(path, made, fd));
  };

  if (::renameat2(AT_FDCWD, hidden.path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    hidden.forget_name();
    // The kernel lock moved with the file.
    claim(hidden.fd());
    // The guard's own description of the file, which carries the kernel lock.
    const int fd = ::fcntl(hidden.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      const auto ec = last_os_error();
      ::unlink(path.c_str());
      return fail(os_error(ec));
    }
    remove_abandoned_temporary_files(folder);
    return guarded(fd);
  }
  if (errno == EEXIST) return std::optional<LockFileGuard>();
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return fail(os_error(last_os_error()));
  }

  if (::link(hidden.path().c_str(), path.c_str()) == 0) {
    Result<std::optional<int>> fd = open_by_name(path, st);
    // The hidden file is closed, so its kernel lock goes, and only then loses
    // its name; meanwhile the lock's live owner line keeps it held.
    hidden = TempFile();
    if (fd && *fd) {
      kernel_lock = take_kernel_lock(**fd);
      // Taken over meanwhile (only a judge in another process namespace,
      // where the line's id means nothing, does that): not made.
      if (!entry_is(path, identity_of(st))) {
        ::close(**fd);
        *fd = std::nullopt;
      } else {
        claim(**fd);
      }
    }
    if (!fd) {
      if (entry_is(path, identity_of(st))) ::unlink(path.c_str());
      return fail(std::move(fd).error());
    }
    remove_abandoned_temporary_files(folder);
    if (!*fd) return std::optional<LockFileGuard>();
    return guarded(**fd);
  }
  if (errno == EEXIST) return std::optional<LockFileGuard>();
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
    return fail(os_error(last_os_error()));
  }

  hidden = TempFile();
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<LockFileGuard>();
    return fail(os_error(last_os_error()));
  }
  kernel_lock = take_kernel_lock(fd);
  record_maker(fd);
  std::optional<uint64_t> device;
  if (kernel_lock && ::fstat(fd, &st) == 0) device = static_cast<uint64_t>(st.st_dev);
  (void)write_all(fd, lock_file_line(current_process_id(), wall_unix_millis(), device));
  if (::fstat(fd, &st) != 0) {
    const auto ec = last_os_error();
    ::unlink(path.c_str());
    ::close(fd);
    return fail(os_error(ec));
  }
  remove_abandoned_temporary_files(folder);
  return guarded(fd);
}

// One attempt to create the lock file at `path`; with `keep_fresh`, a lock the
// file system takes no kernel lock for keeps its time fresh while it is held.
// `made`, when given, receives the identity of the file made.
Result<std::optional<LockFileGuard>> create_lock(const fs::path& path, bool keep_fresh,
                                                 LockFileGuard::Identity* made) {
  bool unsupported = false;
  bool kernel_lock = false;
  LockFileGuard::Identity identity;
  std::optional<LockFileGuard> created =
      TRY(create_lock_with_line(path, unsupported, kernel_lock, identity));
  if (!created && unsupported) {
    created = TRY(create_lock_through_hidden_file(path, kernel_lock, identity));
  }
  if (created) {
    if (made != nullptr) *made = identity;
    if (keep_fresh && !kernel_lock) created->keep_fresh();
    return created;
  }
  // Something stands at the path: waited for and taken over once stale as a
  // lock file is, unless it is a folder with entries in it, which no
  // take-over removes.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && folder_has_entries(path)) {
    return fail(std::string(kNotALockFile));
  }
  return created;
}

}  // namespace

Result<std::optional<LockFileGuard>> try_create_lock_file(const fs::path& path) {
  return create_lock(path, true);
}

std::optional<std::string> entry_in_the_way(const fs::path& path, const fs::path& in_the_way) {
  struct stat st {};
  if (!in_the_way.empty() && ::lstat(in_the_way.c_str(), &st) == 0) {
    return in_the_way.string() + std::string(kTakeOverInTheWay);
  }
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return path.string() + std::string(kNotALockFileYet);
  }
  return std::nullopt;
}

bool failed_for_a_missing_entry(const Error& error) {
  return error.chain().back() ==
         os_error_text(std::make_error_code(std::errc::no_such_file_or_directory));
}

namespace {

// Why a waiter that ran out of time was kept where only the lock's age can
// tell whether its holder runs.
constexpr std::string_view kAgeAloneTells =
    "its holder ran in another process namespace, where this process cannot see whether it "
    "still runs; the lock is taken over once it is more than 120 s old";

// Whether nothing but its age tells whether the holder of the lock at `path`
// still runs: it was made in another process namespace, none of whose
// processes shows here, and holds no kernel lock its line claims that is
// free here.
bool only_age_tells(const fs::path& path) {
  const std::optional<std::string> maker = maker_namespace(path);
  return maker && !own_process_namespace().empty() && *maker != own_process_namespace() &&
         lock_file_owner(path) == LockOwner::Unknown;
}

}  // namespace

LockWaitTexts lock_wait_texts(std::string_view label, const fs::path& path) {
  return {fmt::format("failed to create {} lock {}", label, path.string()),
          fmt::format("timed out waiting for {} lock: {}", label, path.string())};
}

Result<LockFileGuard> acquire_lock_file(const fs::path& path, std::string_view label) {
  return acquire_lock_file(path, lock_wait_texts(label, path));
}

Result<LockFileGuard> acquire_lock_file(const fs::path& path, const LockWaitTexts& texts,
                                        const std::function<Status()>& still_wanted) {
  const auto started = clock().now_monotonic();
  fs::path in_the_way;  // kept a stale lock from being taken over at the last attempt
  for (;;) {
    auto attempt = try_create_lock_file(path);
    if (!attempt) return fail(std::move(attempt).error().context(texts.failed_to_create));
    if (*attempt) return std::move(**attempt);

    // A program that is ending does not wait for another's lock, and no
    // waiter goes round past its limit, even while stale locks keep coming
    // (each made anew by another taker and stale again).
    if (shutdown_requested()) return fail(shutdown_error());
    if (clock().now_monotonic() - started >= kLockWaitLimit) {
      Error timed_out(texts.timed_out, ErrorKind::LockTimeout);
      // No live process may hold the lock: what is in the way is named.
      if (std::optional<std::string> entry = entry_in_the_way(path, in_the_way)) {
        return fail(std::move(timed_out).with_cause(std::move(*entry)));
      }
      // Where only its age can tell, what the lock waits for is said.
      if (only_age_tells(path)) {
        return fail(std::move(timed_out).with_cause(std::string(kAgeAloneTells)));
      }
      return fail(std::move(timed_out));
    }
    in_the_way.clear();
    Result<bool> taken_over = take_over_stale_lock(path, &in_the_way);
    if (!taken_over) return fail(std::move(taken_over).error().context(texts.failed_to_create));
    if (*taken_over) continue;  // try again at once
    if (still_wanted) TRY(still_wanted());
    clock().sleep_for(kLockRetryPause);
  }
}

}  // namespace tallowick

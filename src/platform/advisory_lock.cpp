#include "platform/advisory_lock.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "platform/clock.h"
#include "platform/file_contexts.h"
#include "platform/lock_file.h"
#include "platform/shutdown.h"

namespace tallowick {

namespace {

Error last_error() { return os_error(std::error_code(errno, std::generic_category())); }

#ifdef _WIN32
Result<intptr_t> open_lock_file(const std::filesystem::path& path) {
  HANDLE h =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(
        os_error(std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
  }
  return reinterpret_cast<intptr_t>(h);
}
void close_lock_file(intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }
#else
Result<intptr_t> open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return fail(last_error());
  return fd;
}
void close_lock_file(intptr_t handle) { ::close(static_cast<int>(handle)); }
#endif

}  // namespace

LockAttempt try_advisory_lock(intptr_t fd, bool shared) {
#ifdef _WIN32
  OVERLAPPED at{};
  const DWORD flags = (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | LOCKFILE_FAIL_IMMEDIATELY;
  if (::LockFileEx(reinterpret_cast<HANDLE>(fd), flags, 0, 1, 0, &at) != 0) {
    return LockAttempt::Taken;
  }
  return ::GetLastError() == ERROR_LOCK_VIOLATION ? LockAttempt::HeldByAnother
                                                  : LockAttempt::Unsupported;
#else
  for (;;) {
    if (::flock(static_cast<int>(fd), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) {
      return LockAttempt::Taken;
    }
    if (errno == EWOULDBLOCK) return LockAttempt::HeldByAnother;
    if (errno != EINTR) return LockAttempt::Unsupported;
  }
#endif
}

std::filesystem::path AdvisoryLock::fallback_lock_path(const std::filesystem::path& path) {
  std::filesystem::path fallback = path;
  fallback += ".held";
  return fallback;
}

Result<std::optional<AdvisoryLock>> AdvisoryLock::try_acquire(const std::filesystem::path& path,
                                                              std::string_view label) {
  std::filesystem::path held_at;
  return attempt(path, label, held_at);
}

Result<std::optional<AdvisoryLock>> AdvisoryLock::attempt(const std::filesystem::path& path,
                                                          std::string_view label,
                                                          std::filesystem::path& held_at) {
  held_at = path;
  auto opened = open_lock_file(path);
  if (!opened) return fail(context_failed_to_create_lock(std::move(opened).error(), label, path));
  AdvisoryLock lock(*opened);
  const LockAttempt kernel_lock = try_advisory_lock(lock.handle_);
  if (kernel_lock == LockAttempt::HeldByAnother) return std::optional<AdvisoryLock>();
  // No kernel lock here: the lock file alone stands for it.
  if (kernel_lock == LockAttempt::Unsupported) close_lock_file(std::exchange(lock.handle_, -1));
  // The lock file is taken beside the kernel's lock too: a process refused
  // kernel locks on the same folder (one that reaches it through another
  // mount) sees only the file, and a holder of the file only its own kind.
  const std::filesystem::path fallback = fallback_lock_path(path);
  held_at = fallback;
  for (;;) {
    Result<std::optional<LockFileGuard>> created = try_create_lock_file(fallback);
    if (!created) {
      // Where the file cannot be made beside a kernel lock taken (a folder
      // this process may lock in but not write into), the kernel's lock goes
      // on alone: whoever writes there can make the file.
      if (kernel_lock == LockAttempt::Taken && !shutdown_requested()) {
        return std::optional<AdvisoryLock>(std::move(lock));
      }
      return fail(context_failed_to_create_lock(std::move(created).error(), label, fallback));
    }
    if (*created) {
      // Kept from ageing while held, also beside the kernel's lock: a process
      // refused kernel locks judges it by its age.
      (*created)->keep_fresh();
      lock.fallback_ = std::move(**created);
      return std::optional<AdvisoryLock>(std::move(lock));
    }
    Result<bool> taken_over = take_over_stale_lock(fallback);
    if (!taken_over) {
      return fail(context_failed_to_create_lock(std::move(taken_over).error(), label, fallback));
    }
    if (!*taken_over) return std::optional<AdvisoryLock>();
  }
}

Result<AdvisoryLock> AdvisoryLock::acquire(const std::filesystem::path& path,
                                           std::string_view label) {
  const auto started = clock().now_monotonic();
  for (;;) {
    std::filesystem::path held_at;
    std::optional<AdvisoryLock> lock = TRY(attempt(path, label, held_at));
    if (lock) return std::move(*lock);
    // A program that is ending does not wait for another's lock.
    if (shutdown_requested()) return fail(shutdown_error());
    if (clock().now_monotonic() - started >= kLockWaitLimit) {
      // The file in the way is named: the lock file that stands for the
      // kernel's lock where that cannot be taken.
      return fail(lock_wait_texts(label, held_at).timed_out, ErrorKind::LockTimeout);
    }
    clock().sleep_for(kLockRetryPause);
  }
}

Status AdvisoryLock::still_held(std::string_view label) const {
  return fallback_ ? fallback_->still_held(label) : Status{};
}

void AdvisoryLock::moved_to(const std::filesystem::path& path) {
  if (fallback_) fallback_->moved_to(fallback_lock_path(path));
}

AdvisoryLock::AdvisoryLock(AdvisoryLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), fallback_(std::exchange(other.fallback_, {})) {}

AdvisoryLock& AdvisoryLock::operator=(AdvisoryLock&& other) noexcept {
  if (this != &other) {
    std::swap(handle_, other.handle_);
    std::swap(fallback_, other.fallback_);
  }
  return *this;
}

AdvisoryLock::~AdvisoryLock() {
  // The lock file goes first: until it is gone, a process of the kernel's
  // lock that takes that lock next still finds the file held, and waits.
  fallback_.reset();
  if (handle_ != -1) close_lock_file(handle_);  // closing releases the lock
}

}  // namespace tallowick

#include "platform/owned_folder.h"

#include <chrono>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include "platform/file_facts.h"
#else
#include <sys/stat.h>
#endif

#include "platform/advisory_lock.h"
#include "platform/clock.h"
#include "platform/lock_file.h"
#include "platform/process.h"

namespace tallowick {

namespace {

// The modification time of the open folder's own entry.
std::optional<std::chrono::system_clock::time_point> folder_modified(const NoFollowFolder& folder) {
#ifdef _WIN32
  auto facts = file_facts(folder.path());
  if (!facts) return std::nullopt;
  const int64_t seconds = facts->modified_seconds;
  const int64_t nanos = facts->modified_nanos;
#else
  struct stat facts {};
  if (::fstat(folder.descriptor(), &facts) != 0) return std::nullopt;
  const int64_t seconds = facts.st_mtim.tv_sec;
  const int64_t nanos = facts.st_mtim.tv_nsec;
#endif
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

}  // namespace

Result<std::optional<NoFollowFolder>> hold_owned_folder(const std::filesystem::path& path) {
  auto opened = NoFollowFolder::open_existing(path);
  if (!opened) {
    std::error_code ec;
    // Removed meanwhile by a process that judged it abandoned.
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) {
      return std::optional<NoFollowFolder>();
    }
    return fail(std::move(opened).error());
  }
  NoFollowFolder folder = std::move(*opened);
  if (try_advisory_lock(folder.descriptor()) == LockAttempt::HeldByAnother) {
    return std::optional<NoFollowFolder>();
  }
  // A process that judged the folder may have removed it between the open and
  // the lock: a lock on a folder no longer there holds nothing.
  if (!folder.is_entry_at(folder.path())) return std::optional<NoFollowFolder>();
  return std::optional<NoFollowFolder>(std::move(folder));
}

std::optional<NoFollowFolder> claim_abandoned_folder(const std::filesystem::path& path,
                                                     uint64_t pid) {
  auto folder = NoFollowFolder::open_existing(path);
  if (!folder) return std::nullopt;
  switch (try_advisory_lock(folder->descriptor())) {
    case LockAttempt::HeldByAnother:
      return std::nullopt;
    case LockAttempt::Taken:
      if (!process_exists(pid)) return std::move(*folder);
      break;
    case LockAttempt::Unsupported:
      break;
  }
  const auto modified = folder_modified(*folder);
  if (!modified || !lock_age_is_stale(*modified, clock().now_wall())) return std::nullopt;
  return std::move(*folder);
}

std::optional<NoFollowFolder> claim_abandoned_own_folder(const std::filesystem::path& path) {
  auto folder = NoFollowFolder::open_existing(path);
  if (!folder || try_advisory_lock(folder->descriptor()) != LockAttempt::Taken) return std::nullopt;
  return std::move(*folder);
}

Status remove_owned_folder(NoFollowFolder folder) {
  TRY(folder.clear());
  std::error_code ec;
  // A link put in the folder's place is removed itself, never followed.
  std::filesystem::remove(folder.path(), ec);
  if (ec) return fail(os_error(ec));
  return {};
}

}  // namespace tallowick

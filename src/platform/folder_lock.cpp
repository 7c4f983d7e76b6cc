#include "platform/folder_lock.h"

#include <system_error>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tallowick {

Result<FolderLock> FolderLock::open(const std::filesystem::path& path) {
  return FolderLock(TRY(NoFollowFolder::open_existing(path)));
}

LockAttempt FolderLock::try_lock(bool shared) {
#ifdef _WIN32
  (void)shared;
  return LockAttempt::Unsupported;  // a folder is not locked there
#else
  return try_advisory_lock(folder_.descriptor(), shared);
#endif
}

bool FolderLock::still_at(const std::filesystem::path& path) const {
#ifdef _WIN32
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
#else
  struct stat open_facts {};
  struct stat path_facts {};
  if (::fstat(folder_.descriptor(), &open_facts) != 0) return false;
  if (::lstat(path.c_str(), &path_facts) != 0) return false;
  return open_facts.st_dev == path_facts.st_dev && open_facts.st_ino == path_facts.st_ino;
#endif
}

}  // namespace tallowick

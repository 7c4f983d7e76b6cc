/*
 * Opens a folder once, then takes the advisory lock through that same open folder, so the lock
 * stays with the folder even when its path is renamed.
 */
#include "platform/folder_lock.h"

#include <utility>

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
  return folder_.is_entry_at(path);
}

}  // namespace tallowick

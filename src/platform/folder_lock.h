// The kernel's advisory lock on a folder itself, taken through the folder
// opened without following a link in its place: processes that work in a
// folder share it, and one that removes or moves the folder takes it alone, so
// neither happens under the other, in any process namespace.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/advisory_lock.h"
#include "platform/no_follow_folder.h"

namespace tallowick {

class FolderLock {
 public:
  // Opens the existing folder at `path`, taking no lock yet: fails when it is
  // absent, a link or not a folder (errors carry the system's text).
  static Result<FolderLock> open(const std::filesystem::path& path);

  // One attempt, without waiting, at the lock, exclusive or `shared`, through
  // this open folder (see try_advisory_lock). A lock taken is held until the
  // object is dropped; another open of the folder, even in this process, is
  // refused it. Unsupported where the system or its file system cannot lock.
  LockAttempt try_lock(bool shared);

  // Whether `path` itself (never what a link there leads to) is still this
  // folder: the same device and inode. Where the system cannot tell, whether
  // `path` is a folder.
  bool still_at(const std::filesystem::path& path) const;

  // The folder itself, open, to work in wherever it is now.
  const NoFollowFolder& folder() const { return folder_; }

 private:
  explicit FolderLock(NoFollowFolder folder) : folder_(std::move(folder)) {}
  NoFollowFolder folder_;
};

}  // namespace tallowick

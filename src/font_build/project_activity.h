// Whether another process writes into a project, for the operations that must
// not remove or move a project under one (deleting, renaming). Every writer
// holds the project (see project/project_hold.h, with the table of who holds
// what), which deleting and renaming take alone; a build also holds the
// project's build lock while it assigns code points and writes into a staging
// folder beside the output folder until it swaps that in, which deleting and
// renaming respect as well (a build of an older version, a file system without
// folder locks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/font_install.h"
#include "platform/folder_lock.h"
#include "platform/lock_file.h"
#include "project/project_hold.h"

namespace tallowick {

// The refusal while a build or an install of the project in `root` runs;
// `action` ends it ("deleting a project"):
//   "a build of this project is running (build lock " + root/.tallowick-build.lock
//       + "); wait before " + action
std::string build_running_text(const std::filesystem::path& root, std::string_view action);

// Whether a build or an install of the project in `root`, whose output folder
// is `out_dir`, runs now (in this process or another).
bool build_running(const std::filesystem::path& root, const std::filesystem::path& out_dir);

// What keeps builds and installs off a project while it is removed or moved:
// the project folder's lock taken alone (none where the folder cannot be
// locked) and its build lock.
struct ProjectRemovalHold {
  std::optional<FolderLock> folder;
  LockFileGuard build_lock;

  // Just before the folder is removed: closes the build lock file, which is in
  // it, keeping the file until the removal takes it (see
  // LockFileGuard::close_descriptor).
  void ready_for_removal() { build_lock.close_descriptor(); }
};

// One attempt to keep builds and installs off the project in `root` while it
// is removed or moved, without waiting. Nullopt when a build or an install
// holds the project folder's lock or the build lock (a stale build lock is
// taken over), or a build still writes its outputs beside `out_dir` (not looked
// for when the output folder is unknown). Failures as try_acquire_build_lock's,
// among them what stands at the build lock's path where no build may hold it.
Result<std::optional<ProjectRemovalHold>> hold_off_builds(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& out_dir);

// hold_off_builds for the project of `manifest` (its output folder read from
// the manifest when it can be), before the command line deletes it; a build or
// an install running fails it with build_running_text(root, "deleting a project").
Result<ProjectRemovalHold> hold_project_for_deletion(const std::filesystem::path& manifest);

// install_font under the project's work hold, so the project is neither
// deleted nor renamed while its font is installed. Where the project folder
// cannot be locked, the build lock keeps deletion and renaming off instead
// (waited for as a build waits for it) until the font is copied and recorded;
// the font cache refresh that follows holds up no build.
Result<FontInstallResult> install_project_font_locked(const std::filesystem::path& root,
                                                      const std::filesystem::path& manifest_path,
                                                      std::string_view family,
                                                      std::string_view project_id,
                                                      const std::filesystem::path& built_ttf,
                                                      uint64_t glyph_count);

}  // namespace tallowick

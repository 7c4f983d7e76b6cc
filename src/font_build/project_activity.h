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
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "font_build/build_driver.h"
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

// The refusal while work runs in the project in `root`, which keeps it from
// being deleted or renamed; `action` ends it ("deleting a project"). A writer
// found by its lock file (see project/project_hold.h: where the folder takes
// no kernel lock it is the writer's hold, else the record of its work beside
// the kernel lock) is named by its work and its process id as this process
// knows it (see RunningWork), a build only until it holds its build lock:
//   "an import into this project is running (process " + pid + "); wait
//       before " + action   (likewise "a build of this project", "an install
//       of this project", "a manifest edit of this project", "a repair of
//       this project", "an export from this project"; "(process unknown)"
//       where its lock file records none, or one of another process
//       namespace that names no process shown here)
// else, where no build holds its lock but another process holds the hold's
// gate (see project/project_hold.h):
//   "another process holds the project folder lock " + root/.tallowick-hold.lock
//       + "; wait before " + action
// a build that holds its build lock, or work that nothing names, as
// build_running_text(root, action).
std::string work_running_text(const std::filesystem::path& root, std::string_view action);

// Whether a build or an install of the project in `root`, whose output folder
// is `out_dir`, runs now (in this process or another).
bool build_running(const std::filesystem::path& root, const std::filesystem::path& out_dir);

// What keeps builds and installs off a project while it is removed or moved:
// the project folder's lock taken alone and its build lock. `folder` is the
// project folder held open (none where it cannot be opened: a link), locked
// where it can be (`folder_locked`), so the removal or the move acts on that
// very folder only.
struct ProjectRemovalHold {
  ProjectRemovalHold(std::optional<FolderLock> held_folder, LockFileGuard lock, bool locked)
      : folder(std::move(held_folder)), build_lock(std::move(lock)), folder_locked(locked) {}
  ProjectRemovalHold(ProjectRemovalHold&&) = default;
  ProjectRemovalHold& operator=(ProjectRemovalHold&&) = default;
  ProjectRemovalHold(const ProjectRemovalHold&) = delete;
  ProjectRemovalHold& operator=(const ProjectRemovalHold&) = delete;
  std::optional<FolderLock> folder;
  // Made and let go through the folder held, wherever that folder is now
  // (moved meanwhile by the user, or with the hold's own move), and only
  // while the file there is still the one made: never by the project's path,
  // which may lead to nothing or to another project by then. Declared after
  // `folder`, so it is let go while the folder is still open.
  LockFileGuard build_lock;
  bool folder_locked = false;
  // The project's root as the caller named it, for texts.
  std::filesystem::path root;
  // The gate that keeps writers holding the project by lock files off it
  // (hold_off_lock_file_writers), made through the open folder: let go wherever the folder is then,
  // before it is closed.
  LockFileGuard work_gate;

  // Right before the folder is moved (aside for a deletion, or to its new
  // name): where the gate keeps writers off, it is still this hold's and no
  // writer holds the project by its lock file. A writer that took the gate
  // over while this process was stopped past the lock's age may be writing
  // into the folder now: work_running_text(root, action), and nothing is to
  // be moved.
  Status writers_still_off(std::string_view action) const;

  // Just before the folder is removed: closes the lock files, which are in
  // it, keeping the files until the removal takes them (see
  // LockFileGuard::close_descriptor).
  void ready_for_removal() {
    build_lock.close_descriptor();
    work_gate.close_descriptor();
  }
};

// One attempt to keep builds and installs off the project in `root` while it
// is removed or moved, without waiting. Nullopt when a build or an install
// (any writer, where it holds the project by its lock file: see
// hold_off_lock_file_writers) holds the project folder's lock or the build
// lock (a stale build lock is
// taken over), or a build still writes its outputs beside `out_dir` (not looked
// for when the output folder is unknown); what an ended build left there
// (build_staging_in_use) never counts. Once the folder's lock is taken, and
// again once the build lock is, `root` must still lead to the folder locked
// (another process may have deleted it meanwhile and made another of its
// name): else it fails with project_replaced_text(root, undone), holding
// nothing; `undone` names what the caller was to do ("deleted", "renamed").
// A folder opened that could be reached by its path alone is refused first
// (check_folder_reachable), before any lock file is made.
// Failures as try_acquire_build_lock's too, among them what stands at the
// build lock's path where no build may hold it.
Result<std::optional<ProjectRemovalHold>> hold_off_builds(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& out_dir,
    std::string_view undone = "deleted");

// hold_off_builds for the project of `manifest` (its output folder read from
// the manifest when it can be), before the command line deletes it; a build or
// an install running fails it with work_running_text(root, "deleting a project").
// The project is the one whose manifest was read here, through its folder
// opened first: the folder then held must be that very folder (the same
// device and inode), whatever project ids the two hold, else another folder
// took the name in between and it fails with project_replaced_text(root).
Result<ProjectRemovalHold> hold_project_for_deletion(const std::filesystem::path& manifest);

// A build and the install of the font it made.
struct ProjectFontInstall {
  BuildReport report;
  FontInstallResult installed;
};

// Builds `project` (without a remap) and installs the font of that very build
// under `family`, under the caller's work hold `hold`, taken for "install" on
// the project's folder, so the project is neither deleted nor renamed
// meanwhile. The build is made in the folder held (see
// build_project_keeping_lock: a folder held that is not the project loaded
// fails the install before anything is built), and the install reads the
// built font and the manifest's animations through it too. The build lock is kept from
// the build's assignment of code points until the font is copied and recorded:
// no other build of the project puts its outputs in place of the ones the
// install reads (a holder paused long enough to lose it, where the file system
// takes no kernel locks, fails before it reads the font), and the font cache
// refresh that follows holds up no build. Under the install lock, before the
// copy, the registry is made to hold the code points the build kept (see
// BuiltFontInstall::kept). `built`, when given, is called with the build's
// report and the project as built (see HeldBuild::project) before the install
// starts, under the build lock (the build's other outputs are read there);
// its failure ends the call.
Result<ProjectFontInstall> build_and_install_project_font(
    const ProjectWorkHold& hold, const ProjectConfig& project,
    const std::filesystem::path& manifest_path, std::string_view family,
    const std::function<Status(const BuildReport&, const ProjectConfig&)>& built = {});

}  // namespace tallowick

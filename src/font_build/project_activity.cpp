#include "font_build/project_activity.h"

#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "font_build/build_lock.h"
#include "platform/clock.h"
#include "platform/shutdown.h"
#include "project/manifest.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

// The folder a project root names: an empty root is the working folder.
fs::path project_folder(const fs::path& root) { return root.empty() ? fs::path(".") : root; }

// Whether a project folder that could not be opened to be held is there all
// the same: a link to a folder (deleting it removes the link alone, and the
// folder it leads to may be reached by other names) or a folder this process
// may not open. Such a folder is not held; one that is gone is no project.
bool still_a_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

Error project_gone_error(const fs::path& root, std::string_view work) {
  return Error("project folder " + display_path(project_folder(root)) +
               " was deleted or moved during the " + std::string(work));
}

}  // namespace

std::string build_running_text(const fs::path& root, std::string_view action) {
  return "a build of this project is running (build lock " +
         display_path(root / kBuildLockFileName) + "); wait before " + std::string(action);
}

Status ProjectWorkHold::check_in_place() const {
  if (folder_ && !folder_->still_at(project_folder(root_))) {
    return fail(project_gone_error(root_, work_));
  }
  return {};
}

Result<ProjectWorkHold> hold_project_for_work(const fs::path& root, std::string_view work) {
  const fs::path folder = project_folder(root);
  Result<FolderLock> opened = FolderLock::open(folder);
  if (!opened) {
    if (still_a_folder(folder)) return ProjectWorkHold(root, std::string(work), {}, false);
    return fail(project_gone_error(root, work));
  }
  const auto started = clock().now_monotonic();
  LockAttempt attempt;
  // Held alone only while a deletion or a rename runs, which is soon over.
  while ((attempt = opened->try_lock(true)) == LockAttempt::HeldByAnother) {
    if (shutdown_requested()) return fail(shutdown_error());
    if (clock().now_monotonic() - started >= kLockWaitLimit) {
      return fail("timed out waiting for project folder lock " + folder.string(),
                  ErrorKind::LockTimeout);
    }
    clock().sleep_for(kLockRetryPause);
  }
  ProjectWorkHold hold(root, std::string(work), std::move(*opened), attempt == LockAttempt::Taken);
  TRY(hold.check_in_place());
  return hold;
}

namespace {

// One attempt at the project folder's lock alone: nullopt with `refused` set
// when a build or an install holds it, nullopt alone where it cannot be taken.
std::optional<FolderLock> lock_folder_alone(const fs::path& root, bool& refused) {
  refused = false;
  Result<FolderLock> opened = FolderLock::open(project_folder(root));
  if (!opened) return std::nullopt;
  switch (opened->try_lock(false)) {
    case LockAttempt::Taken:
      return std::move(*opened);
    case LockAttempt::HeldByAnother:
      refused = true;
      return std::nullopt;
    case LockAttempt::Unsupported:
      break;
  }
  return std::nullopt;
}

}  // namespace

bool build_running(const fs::path& root, const fs::path& out_dir) {
  bool refused = false;
  const std::optional<FolderLock> folder = lock_folder_alone(root, refused);
  return refused || build_lock_held(root) || build_staging_in_use(out_dir);
}

Result<std::optional<ProjectRemovalHold>> hold_off_builds(const fs::path& root,
                                                          const std::optional<fs::path>& out_dir) {
  bool refused = false;
  std::optional<FolderLock> folder = lock_folder_alone(root, refused);
  if (refused) return std::optional<ProjectRemovalHold>();
  std::optional<LockFileGuard> lock = TRY(try_acquire_build_lock(root));
  if (!lock || (out_dir && build_staging_in_use(*out_dir))) {
    return std::optional<ProjectRemovalHold>();
  }
  return std::optional<ProjectRemovalHold>(ProjectRemovalHold{std::move(folder), std::move(*lock)});
}

Result<ProjectRemovalHold> hold_project_for_deletion(const fs::path& manifest) {
  const fs::path root = manifest.has_parent_path() ? manifest.parent_path() : fs::path(".");
  std::optional<fs::path> out_dir;
  if (Result<Manifest> loaded = load_manifest(manifest)) out_dir = root / fs::path(loaded->out_dir);
  std::optional<ProjectRemovalHold> held = TRY(hold_off_builds(root, out_dir));
  if (!held) return fail(build_running_text(root, "deleting a project"));
  return std::move(*held);
}

Result<FontInstallResult> install_project_font_locked(
    const fs::path& root, const fs::path& manifest_path, std::string_view family,
    std::string_view project_id, const fs::path& built_ttf, uint64_t glyph_count) {
  const ProjectWorkHold hold = TRY(hold_project_for_work(root, "install"));
  std::optional<LockFileGuard> build_lock;
  if (!hold.locked()) build_lock.emplace(TRY(acquire_build_lock(root)));
  return install_font(manifest_path, family, project_id, built_ttf, glyph_count, host_platform(),
                      [&] { build_lock.reset(); });
}

}  // namespace tallowick

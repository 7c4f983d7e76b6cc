#include "font_build/project_activity.h"

#include <utility>

#include "base/path_text.h"
#include "font_build/build_lock.h"
#include "project/manifest.h"

namespace tallowick {
namespace fs = std::filesystem;

std::string build_running_text(const fs::path& root, std::string_view action) {
  return "a build of this project is running (build lock " +
         display_path(root / kBuildLockFileName) + "); wait before " + std::string(action);
}

bool build_running(const fs::path& root, const fs::path& out_dir) {
  bool refused = false;
  const std::optional<FolderLock> folder = lock_project_alone(root, refused);
  return refused || build_lock_held(root) || build_staging_in_use(out_dir);
}

Result<std::optional<ProjectRemovalHold>> hold_off_builds(const fs::path& root,
                                                          const std::optional<fs::path>& out_dir) {
  bool refused = false;
  std::optional<FolderLock> folder = lock_project_alone(root, refused);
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

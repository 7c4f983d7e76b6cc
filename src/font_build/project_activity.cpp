#include "font_build/project_activity.h"

#include <utility>

#include "base/path_text.h"
#include "font_build/build_lock.h"
#include "project/discovery.h"
#include "project/manifest.h"

namespace tallowick {
namespace fs = std::filesystem;

std::string build_running_text(const fs::path& root, std::string_view action) {
  return "a build of this project is running (build lock " +
         display_path(root / kBuildLockFileName) + "); wait before " + std::string(action);
}

namespace {

// How a refusal names the work of a writer.
std::string running_work_subject(std::string_view work) {
  struct Subject {
    std::string_view work;
    std::string_view subject;
  };
  static constexpr Subject kSubjects[] = {
      {"install", "an install of this project"},
      {"import", "an import into this project"},
      {"manifest edit", "a manifest edit of this project"},
      {"repair", "a repair of this project"},
      {"export", "an export from this project"},
  };
  for (const Subject& s : kSubjects) {
    if (s.work == work) return std::string(s.subject);
  }
  return "work on this project (" + std::string(work) + ")";
}

}  // namespace

std::string work_running_text(const fs::path& root, std::string_view action) {
  const std::optional<RunningWork> running = running_work(root);
  // A build is named as ever, by its build lock.
  if (!running || running->work == "build") return build_running_text(root, action);
  return running_work_subject(running->work) + " is running (process " +
         (running->pid != 0 ? std::to_string(running->pid) : std::string("unknown")) +
         "); wait before " + std::string(action);
}

bool build_running(const fs::path& root, const fs::path& out_dir) {
  bool refused = false;
  const std::optional<FolderLock> folder = lock_project_alone(root, refused);
  return refused || running_work(root) || build_lock_held(root) || build_staging_in_use(out_dir);
}

ProjectRemovalHold::~ProjectRemovalHold() {
  if (folder && build_lock.holds()) {
    build_lock.moved_to(folder->folder().reach() / kBuildLockFileName);
  }
}

Status ProjectRemovalHold::writers_still_off(std::string_view action) const {
  if (!work_gate.holds()) return {};
  if (work_gate.still_held("project folder") && !(folder && running_work(folder->folder()))) {
    return {};
  }
  return fail(work_running_text(root, action));
}

Result<std::optional<ProjectRemovalHold>> hold_off_builds(const fs::path& root,
                                                          const std::optional<fs::path>& out_dir,
                                                          std::string_view undone) {
  const fs::path folder_path = root.empty() ? fs::path(".") : root;
  ProjectAlone alone = open_project_alone(root);
  if (alone.refused) return std::optional<ProjectRemovalHold>();
  // The folder opened may be one another process deleted before the lock was
  // taken, its name given to another project since.
  const auto still_the_folder = [&](const std::optional<FolderLock>& folder) -> Status {
    if (folder && !folder->still_at(folder_path)) return fail(project_replaced_text(root, undone));
    return {};
  };
  TRY(still_the_folder(alone.folder));
  std::optional<LockFileGuard> lock = TRY(try_acquire_build_lock(root));
  if (!lock) return std::optional<ProjectRemovalHold>();
  // From here on a refusal lets the build lock go through the folder held.
  ProjectRemovalHold hold(std::move(alone.folder), std::move(*lock), alone.locked);
  hold.root = root;
  if (out_dir && build_staging_in_use(*out_dir)) return std::optional<ProjectRemovalHold>();
  // The build lock was made by the project's name, which must still lead to
  // the folder locked (the user may have moved it meanwhile); then a lock
  // taken over while this process was stopped says so.
  TRY(still_the_folder(hold.folder));
  TRY(hold.build_lock.still_held(kBuildLockLabel));
  // Writers that hold the project by lock files, through the folder locked.
  if (hold.folder) {
    std::optional<LockFileGuard> gate =
        TRY(hold_off_lock_file_writers(*hold.folder, hold.folder_locked, root));
    if (!gate) return std::optional<ProjectRemovalHold>();
    hold.work_gate = std::move(*gate);
  }
  return std::optional<ProjectRemovalHold>(std::move(hold));
}

Result<ProjectRemovalHold> hold_project_for_deletion(const fs::path& manifest) {
  const fs::path root = manifest.has_parent_path() ? manifest.parent_path() : fs::path(".");
  std::optional<fs::path> out_dir;
  std::optional<std::string> project_id;
  if (Result<Manifest> loaded = load_manifest(manifest)) {
    out_dir = root / fs::path(loaded->out_dir);
    project_id = loaded->project_id;
  }
  std::optional<ProjectRemovalHold> held = TRY(hold_off_builds(root, out_dir));
  if (!held) return fail(work_running_text(root, "deleting a project"));
  // The project named is the one read above: the folder opened must hold it.
  if (held->folder && project_id) {
    Result<Manifest> opened = load_manifest(held->folder->folder().reach() / kManifestFileName);
    if (!opened || opened->project_id != *project_id) return fail(project_replaced_text(root));
  }
  return std::move(*held);
}

Result<ProjectFontInstall> build_and_install_project_font(
    const ProjectConfig& project, const fs::path& manifest_path, std::string_view family,
    const std::function<Status(const BuildReport&)>& built) {
  const ProjectWorkHold hold = TRY(hold_project_for_work(project.root, "install"));
  HeldBuild build = TRY(build_project_keeping_lock(project, false));
  if (built) TRY(built(build.report));
  BuiltFontInstall steps{
      .kept = KeptCodepoints{project.codepoint_start, std::move(build.kept_codepoints)},
      .before_read = [&] { return build.build_lock.still_held(kBuildLockLabel); },
      .recorded = [&] { build.build_lock.release(); },
  };
  FontInstallResult installed =
      TRY(install_font(manifest_path, family, project.project_id, build.report.ttf_path,
                       build.report.glyph_count, host_platform(), steps));
  return ProjectFontInstall{std::move(build.report), std::move(installed)};
}

}  // namespace tallowick

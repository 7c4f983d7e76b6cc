#include "font_build/project_activity.h"

#include <utility>

#include "base/path_text.h"
#include "font_build/build_lock.h"
#include "platform/no_follow_folder.h"
#include "project/discovery.h"
#include "project/held_path_texts.h"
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
      {"build", "a build of this project"},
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
  // A build is named by its build lock once it holds it; before that (from
  // its hold until it has the lock) the lock file is not there yet, and the
  // build is named by the record of its work as any writer is.
  if (running && running->work == "build" && build_lock_held(root)) {
    return build_running_text(root, action);
  }
  if (!running) {
    // No build holds the project, but another process holds the hold's gate
    // (a writer making its lock file, or a deletion or rename at work).
    const fs::path gate = (root.empty() ? fs::path(".") : root) / kProjectHoldGateName;
    std::error_code ec;
    if (!build_lock_held(root) && fs::is_regular_file(fs::symlink_status(gate, ec)) &&
        !lock_file_is_stale(gate)) {
      return "another process holds the project folder lock " + display_path(gate) +
             "; wait before " + std::string(action);
    }
    return build_running_text(root, action);
  }
  return running_work_subject(running->work) + " is running (process " +
         (running->pid != 0 ? std::to_string(running->pid) : std::string("unknown")) +
         "); wait before " + std::string(action);
}

bool build_running(const fs::path& root, const fs::path& out_dir) {
  bool refused = false;
  const std::optional<FolderLock> folder = lock_project_alone(root, refused);
  return refused || running_work(root) || build_lock_held(root) || build_staging_in_use(out_dir);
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
  if (alone.folder) TRY(check_folder_reachable(alone.folder->folder(), root));
  if (alone.refused) return std::optional<ProjectRemovalHold>();
  // The folder opened may be one another process deleted before the lock was
  // taken, its name given to another project since.
  const auto still_the_folder = [&](const std::optional<FolderLock>& folder) -> Status {
    if (folder && !folder->still_at(folder_path)) return fail(project_replaced_text(root, undone));
    return {};
  };
  TRY(still_the_folder(alone.folder));
  // The build lock is made in the folder opened, wherever it stands now: made
  // by the project's name, it would land in a folder that took the name
  // meanwhile and be left there once this one is found moved. Texts name it
  // by the project's path.
  const fs::path reached = alone.folder ? alone.folder->folder().reach() : root;
  const auto shown = [&](const Error& error) {
    return named_as_shown(error, reached / kBuildLockFileName, root / kBuildLockFileName);
  };
  std::optional<LockFileGuard> lock = TRY_WRAP(try_acquire_build_lock(reached), shown);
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
    std::optional<LockFileGuard> gate = TRY(hold_off_lock_file_writers(*hold.folder, root));
    if (!gate) return std::optional<ProjectRemovalHold>();
    hold.work_gate = std::move(*gate);
  }
  return std::optional<ProjectRemovalHold>(std::move(hold));
}

Result<ProjectRemovalHold> hold_project_for_deletion(const fs::path& manifest) {
  const fs::path root = manifest.has_parent_path() ? manifest.parent_path() : fs::path(".");
  // The project is read through its folder, opened first, so the folder held
  // below can be told for the very one read.
  const Result<NoFollowFolder> read_from = NoFollowFolder::open_existing(root);
  const fs::path read_path = read_from ? read_from->reach() / manifest.filename() : manifest;
  std::optional<fs::path> out_dir;
  if (Result<Manifest> loaded = load_manifest(read_path)) {
    out_dir = root / fs::path(loaded->out_dir);
  }
  std::optional<ProjectRemovalHold> held = TRY(hold_off_builds(root, out_dir));
  if (!held) return fail(work_running_text(root, "deleting a project"));
  // Another folder took the name between the read and the hold: whatever
  // project it holds, it is not the one read.
  if (held->folder && (!read_from || !read_from->is_same_folder(held->folder->folder()))) {
    return fail(project_replaced_text(root));
  }
  return std::move(*held);
}

Result<ProjectFontInstall> build_and_install_project_font(
    const ProjectWorkHold& hold, const ProjectConfig& project, const fs::path& manifest_path,
    std::string_view family,
    const std::function<Status(const BuildReport&, const ProjectConfig&)>& built) {
  HeldBuild build = TRY(build_project_keeping_lock(hold, project, false));
  if (built) TRY(built(build.report, build.project));
  // Texts name the project's files by its path, or where the folder held is
  // now once another process moved it.
  const fs::path held_root = hold.reach(project.root);
  const auto shown = [&](const Error& error) {
    return named_as_shown(error, held_root, hold.where_moved().value_or(project.root));
  };
  BuiltFontInstall steps{
      .kept = KeptCodepoints{build.project.codepoint_start, std::move(build.kept_codepoints)},
      .before_read = [&]() -> Status {
        // A project deleted or moved while this process was paused is what
        // the install says, before the build lock a deletion took over.
        TRY(hold.still_held());
        Status held = build.build_lock.still_held(kBuildLockLabel);
        if (!held) return fail(shown(held.error()));
        return {};
      },
      .recorded = [&] { build.build_lock.release(); },
      .read_manifest_at = hold.reach(manifest_path),
  };
  const fs::path built_ttf = hold.reach(build.report.ttf_path);
  FontInstallResult installed =
      TRY_WRAP(install_font(manifest_path, family, project.project_id, built_ttf,
                            build.report.glyph_count, host_platform(), steps),
               shown);
  return ProjectFontInstall{std::move(build.report), std::move(installed)};
}

}  // namespace tallowick

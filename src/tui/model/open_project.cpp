#include "tui/model/open_project.h"

#include <utility>
#include <vector>

#include "base/path_text.h"
#include "tui/app/workflow_fields.h"
#include "tui/model/installed_fonts.h"
#include "tui/model/placed_files.h"
#include "tui/model/reload.h"

namespace tallowick {
namespace fs = std::filesystem;
namespace {

thread_local SessionProjectScope* g_scope = nullptr;

// A project folder as the writers spell it: the working folder as ".".
fs::path folder_spelling(const fs::path& root) {
  fs::path normal = (root.empty() ? fs::path(".") : root).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

}  // namespace

std::string replaced_project_text(const fs::path& root, ProjectAction action, bool another_there) {
  std::string text = "project folder " + display_path(root) +
                     " was deleted or replaced since this session opened it; nothing was " +
                     (action == ProjectAction::Delete ? "deleted" : "written");
  if (another_there) text += "; showing the project there now";
  return text;
}

std::optional<OpenedProjectFolder> opened_project_folder_at(const fs::path& root) {
  Result<NoFollowFolder> folder = NoFollowFolder::open_existing(folder_spelling(root));
  // One that could not be reached through the folder opened (no /proc) is
  // read by its path: every write to it is refused at its hold.
  if (!folder || !folder->reachable()) return std::nullopt;
  return OpenedProjectFolder{std::make_shared<const NoFollowFolder>(std::move(*folder))};
}

void record_opened_project(TuiApp& app) {
  app.opened_project =
      app.active_manifest ? opened_project_folder_at(app.project_root) : std::nullopt;
}

bool is_opened_folder(const TuiApp& app, const NoFollowFolder& folder) {
  if (!app.active_manifest || !app.opened_project) return true;
  const NoFollowFolder& opened = *app.opened_project->folder;
  if (folder.descriptor() < 0 || opened.descriptor() < 0) return open_project_in_place(app);
  return opened.is_same_folder(folder);
}

bool open_project_in_place(const TuiApp& app) {
  if (!app.active_manifest || !app.opened_project) return true;
  return app.opened_project->folder->is_entry_at(folder_spelling(app.project_root));
}

fs::path reach_in_opened_project(const TuiApp& app, const fs::path& path) {
  if (!app.active_manifest || !app.opened_project || !app.opened_project->folder) return path;
  const std::optional<fs::path> below = lexically_below(folder_spelling(app.project_root), path);
  if (!below) return path;
  const fs::path reached = app.opened_project->folder->reach();
  return *below == "." ? reached : reached / *below;
}

SessionProjectScope::SessionProjectScope(const std::optional<OpenedProjectFolder>& opened,
                                         const fs::path& root)
    : opened_(opened), root_(root), outer_(std::exchange(g_scope, this)) {}

SessionProjectScope::~SessionProjectScope() { g_scope = outer_; }

Status check_session_folder(const fs::path& root, const ProjectWorkHold& hold) {
  const SessionProjectScope* scope = g_scope;
  if (scope == nullptr || !scope->opened_) return {};
  const fs::path folder = folder_spelling(root);
  if (folder != folder_spelling(scope->root_)) return {};
  const NoFollowFolder& opened = *scope->opened_->folder;
  const NoFollowFolder* held = hold.folder();
  const bool same = held != nullptr && held->descriptor() >= 0 && opened.descriptor() >= 0
                        ? opened.is_same_folder(*held)
                        : opened.is_entry_at(folder);
  if (same) return {};
  return fail(replaced_project_text(scope->root_, ProjectAction::Write, false));
}

Result<ManifestLock> lock_session_manifest(const fs::path& manifest_path) {
  ManifestLock lock = TRY(lock_manifest(manifest_path));
  TRY(check_session_folder(manifest_path.parent_path(), lock.hold));
  return lock;
}

Result<ProjectWorkHold> hold_session_project(const fs::path& root, std::string_view work) {
  ProjectWorkHold hold = TRY(hold_project_for_work(root, work));
  TRY(check_session_folder(root, hold));
  return hold;
}

namespace {

void refuse(TuiApp& app, ProjectAction action) {
  const fs::path root = app.project_root;
  // What was under way for the old folder ends with it. The files its
  // workflow placed are taken back from that folder, wherever it stands now:
  // they are nobody's, and the folder may live on under another name.
  if (workflow_open(app)) {
    (void)take_back_added_files(app.placed_files, app.frame_uses.get());
    reset_creation_workflow(app);
    if (app.media_import_task.busy()) app.media_import_cancelled = true;
  }
  app.animation_setup = AnimationSetupState{};
  clear_animation_draft(app);
  app.grid_config.reset();
  app.selecting_for_grid = false;
  app.delete_confirm_selection.reset();
  app.renaming.reset();
  app.rename_target.reset();
  app.keys_waiting_for_manifest.clear();
  // Drops queued behind an import were meant for the old folder.
  app.paste_buffer.reset();

  // The folder there becomes the session's project only once the session shows
  // it: one that does not load (half made, its manifest broken) is not shown,
  // so nothing may be written into it or deleted on the strength of what the
  // session still shows of the old one. Every write is then refused until it
  // loads and is shown.
  // It is read as the session's project, which a reload reads only of the
  // folder the session opened.
  bool shown = false;
  if (std::optional<OpenedProjectFolder> there = opened_project_folder_at(root)) {
    std::optional<OpenedProjectFolder> before = std::exchange(app.opened_project, std::move(there));
    shown = reload_glyphs(app) && open_project_in_place(app);
    if (!shown) app.opened_project = std::move(before);
  }
  // The project shown now may have come from another path of Home's list,
  // and the one moved off the path may stand there now (two projects
  // swapped): each entry is labelled anew from the manifest at its path.
  if (shown) {
    std::vector<fs::path> listed;
    for (const HomeProjectEntry& entry : app.projects) listed.push_back(entry.manifest_path);
    app.projects = build_home_project_entries(listed);
  }
  app.status = replaced_project_text(root, action, shown);
}

}  // namespace

bool project_still_opened(TuiApp& app, ProjectAction action) {
  if (open_project_in_place(app)) return true;
  refuse(app, action);
  return false;
}

bool settle_replaced_project(TuiApp& app, ProjectAction action) {
  // A project only gone (nothing at its path) is no other project: the
  // failure says what went wrong well enough.
  if (open_project_in_place(app) || !opened_project_folder_at(app.project_root)) return false;
  refuse(app, action);
  return true;
}

}  // namespace tallowick

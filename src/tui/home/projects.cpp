#include "tui/home/projects.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "base/text.h"
#include "font_build/build_lock.h"
#include "font_build/glyph_naming.h"
#include "font_build/project_activity.h"
#include "install/installed_fonts.h"
#include "platform/advisory_lock.h"
#include "platform/clock.h"
#include "platform/no_replace_rename.h"
#include "project/discovery.h"
#include "project/error_contexts.h"
#include "project/held_path_texts.h"
#include "project/manifest.h"
#include "tui/jobs/slots.h"
#include "tui/jobs/workers.h"
#include "tui/model/installed_fonts.h"
#include "tui/model/load.h"
#include "tui/model/open_project.h"
#include "tui/model/project_containment.h"
#include "tui/model/reload.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

bool font_or_switch_task_busy(const TuiApp& app) {
  return app.install_task.busy() || app.project_switch_task.busy();
}

// Whether anything, a dangling link included, is at `path`.
bool something_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_regular_file_itself(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Index of the list entry for `manifest`; else the old index held within the
// list (0 for an empty list).
std::size_t project_index_for(const TuiApp& app, const fs::path& manifest) {
  if (app.projects.empty()) return 0;
  for (std::size_t i = 0; i < app.projects.size(); ++i) {
    if (paths_match(app.projects[i].manifest_path, manifest)) return i;
  }
  return std::min(app.selected_project, app.projects.size() - 1);
}

Status rename_or_context(const fs::path& from, const fs::path& to) {
  if (Status moved = rename_no_replace(from, to); !moved) {
    return fail(context_failed_to_rename_path_to_path(std::move(moved).error(), from, to));
  }
  return {};
}

// Whether the entry now at `new_folder` is the project folder the rename
// held (or, where it holds none open, the one the session opened): another
// process may have put another folder at the old name after the checks.
bool moved_the_held_folder(const TuiApp& app, const ProjectRemovalHold& hold,
                           const fs::path& new_folder) {
  if (hold.folder) return hold.folder->folder().is_entry_at(new_folder);
  if (app.opened_project) return app.opened_project->folder->is_entry_at(new_folder);
  return true;
}

// Renames the built font file of the old name to the new name's file name, in
// `out_dir`, when it is a file and the new name is free.
Status rename_built_font_file(const fs::path& out_dir, const fs::path& shown_out,
                              const std::string& old_name, const std::string& new_name,
                              std::string_view extension) {
  const fs::path from = out_dir / (font_file_stem(old_name) + std::string(extension));
  const fs::path to = out_dir / (font_file_stem(new_name) + std::string(extension));
  if (!is_regular_file_itself(from) || something_exists(to)) return {};
  if (Status renamed = rename_or_context(from, to); !renamed) {
    return fail(named_as_shown(renamed.error(), out_dir, shown_out));
  }
  return {};
}

// The status text for a refused rename, or none when the rename may go ahead.
std::optional<std::string> rename_refusal(const TuiApp& app, std::string_view name,
                                          const fs::path& new_folder) {
  if (app.install_task.busy() || app.project_switch_task.busy() || project_files_task_busy(app)) {
    return std::string(kRenameBusyText);
  }
  if (name.empty()) return std::string("project name cannot be empty; rename canceled");
  if (!is_single_folder_name(name)) return std::string(kRenameNotFolderNameText);
  if (names_a_leftover(name)) {
    return std::string(kAsideFolderNameRefusal) + "; rename canceled";
  }
  if (paths_match(app.project_root, app.workspace_root)) {
    return std::string("refusing to rename the workspace root directory");
  }
  if (something_exists(new_folder)) {
    return "directory already exists: " + display_path(new_folder);
  }
  return std::nullopt;
}

}  // namespace

bool project_files_task_busy(const TuiApp& app) {
  return app.media_import_task.busy() || app.file_import_task.busy() ||
         app.create_animation_task.busy();
}

Status create_and_open_project(TuiApp& app) {
  const std::string name(trim_unicode_whitespace(app.input.value));
  if (app.install_task.busy()) {
    app.status = std::string(kSwitchBusyText);
    return {};
  }
  const fs::path manifest = TRY(create_project(app.workspace_root, name));
  app.input = term::TextInput();
  app.editing = false;
  TRY(scan_installed_fonts(app));
  if (font_or_switch_task_busy(app) || project_files_task_busy(app)) {
    app.status = std::string(kSwitchBusyText);
    return {};
  }

  const std::string previous = active_project_name(app);
  const bool changed = !app.active_manifest || !paths_match(*app.active_manifest, manifest);
  app.manifest_path = manifest;
  app.project_root = manifest.has_parent_path() ? manifest.parent_path() : fs::path(".");
  app.active_manifest = manifest;
  record_opened_project(app);
  // Drops queued for the project left behind are not the new one's.
  app.paste_buffer.reset();
  TRY(reload_glyphs(app));
  app.selected_project = project_index_for(app, manifest);
  if (changed) {
    app.notice = TransientNotice{previous, active_project_name(app), clock().now_monotonic()};
  }
  app.status = "created and opened project `" + name + "`";
  return {};
}

Status start_project_switch(TuiApp& app, fs::path manifest_path, std::string label) {
  if (font_or_switch_task_busy(app) || project_files_task_busy(app)) {
    app.status = std::string(kSwitchBusyText);
    return {};
  }
  fs::path target = manifest_path;
  TRY(start_task_job(app.project_switch_task, std::move(target), clock().now_monotonic(),
                     [manifest_path = std::move(manifest_path), overrides = app.launch_overrides,
                      job = job_functions().load_project_switch_state](
                         Sender<ProjectSwitchOutcome> sender) mutable {
                       run_project_switch_job(std::move(sender), std::move(manifest_path),
                                              std::move(overrides), std::move(job));
                     }));
  app.status = "switching to project `" + label + "`...";
  return {};
}

void request_delete_project(TuiApp& app) {
  if (app.install_task.busy() || project_files_task_busy(app)) {
    app.status = std::string(kDeleteBusyText);
  } else if (app.active_manifest && build_running(app.project_root, app.config.out_dir)) {
    app.status = work_running_text(app.project_root, "deleting a project");
  } else if (active_project_is_nested(app)) {
    app.editing = false;
    app.delete_confirm_selection = 0;
    app.status.reset();
  } else {
    app.status = "only nested workspace projects can be deleted from Home";
  }
}

Status delete_open_project(TuiApp& app) {
  if (!app.active_manifest) {
    app.status = "no active project selected";
    app.delete_confirm_selection.reset();
    return {};
  }
  if (!active_project_is_nested(app)) {
    app.status = "active project is not deletable from this workspace";
    app.delete_confirm_selection.reset();
    return {};
  }
  // The dialog is modal, but a task may have started before it opened.
  if (font_or_switch_task_busy(app) || project_files_task_busy(app)) {
    app.status = std::string(kDeleteBusyText);
    app.delete_confirm_selection.reset();
    return {};
  }
  // Another program may have deleted the project and made a new one at its
  // path since the session opened it: that one is not the user's to delete
  // here, and the dialog, which asked about the project opened, closes. Every
  // other failure leaves the dialog open, its next Enter checking again.
  const auto closed_when_replaced = [&](bool replaced) {
    if (replaced) app.delete_confirm_selection.reset();
    return replaced;
  };
  if (closed_when_replaced(!project_still_opened(app, ProjectAction::Delete))) return {};
  // A build or an install elsewhere (the command line, another session) must
  // not lose its project half way: the project folder's lock and the build lock
  // are taken for the removal, so one that runs refuses the delete, and one that
  // starts meanwhile waits and then fails, finding its project gone.
  const fs::path folder = app.active_manifest->parent_path();
  Result<std::optional<ProjectRemovalHold>> held = hold_off_builds(folder, app.config.out_dir);
  if (!held) {
    // Another project took the path while this one was being locked: that is
    // what the user is told, as for a deletion refused by the check above.
    if (closed_when_replaced(settle_replaced_project(app, ProjectAction::Delete))) return {};
    return fail(std::move(held).error());
  }
  std::optional<ProjectRemovalHold> hold = std::move(*held);
  if (!hold) {
    app.status = work_running_text(folder, "deleting a project");
    return {};
  }
  // The folder locked must be the one checked: the one the session opened.
  if (!(hold->folder ? is_opened_folder(app, hold->folder->folder())
                     : open_project_in_place(app))) {
    hold.reset();
    app.delete_confirm_selection.reset();
    if (!settle_replaced_project(app, ProjectAction::Delete)) {
      app.status = replaced_project_text(folder, ProjectAction::Delete, false);
    }
    return {};
  }
  const std::string folder_name = folder.filename().string();
  const std::string shown = utf8_valid(folder_name) ? folder_name : std::string("project");
  if (Result<fs::path> deleted = delete_project(
          *app.active_manifest,
          DeletionLock{&hold->build_lock, std::string(kBuildLockLabel),
                       hold->folder ? &*hold->folder : nullptr,
                       [&hold] { return hold->writers_still_off("deleting a project"); }},
          [&hold] { hold->ready_for_removal(); });
      !deleted) {
    // What is at the path now (the project put back, or another) is shown.
    hold.reset();
    (void)closed_when_replaced(settle_replaced_project(app, ProjectAction::Delete));
    return fail(std::move(deleted).error());
  }
  app.delete_confirm_selection.reset();
  hold.reset();

  app.active_manifest.reset();
  app.opened_project.reset();
  // Drops queued for the deleted project go with it.
  app.paste_buffer.reset();
  app.manifest_path = app.workspace_root / kManifestFileName;
  app.project_root = app.workspace_root;
  TRY(refresh_project_state(app));
  app.glyph_entries.clear();
  app.glyph_lock_codepoints.clear();
  app.selected_row = 0;
  app.expanded_compositions.clear();
  app.expanded_animations.clear();
  TRY(scan_installed_fonts(app));
  app.welcome_focus = app.projects.empty() ? WelcomeFocus::CreateInput : WelcomeFocus::ProjectList;
  app.status = "deleted project `" + shown + "`";
  return {};
}

bool is_single_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Status finish_project_rename(TuiApp& app) {
  const std::string name(
      trim_unicode_whitespace(app.renaming ? app.renaming->value : std::string()));
  app.renaming.reset();
  app.rename_target.reset();
  const fs::path old_folder = app.project_root;
  const fs::path new_folder = app.workspace_root / name;
  if (auto refusal = rename_refusal(app, name, new_folder)) {
    app.status = std::move(*refusal);
    return {};
  }
  if (!project_still_opened(app)) return {};
  const std::string old_name = app.config.font_name;

  // Held across the move and the rename's own manifest edit, so no writer
  // (build, install, import, edit) starts in the folder while it changes name;
  // one that runs refuses the rename. The build lock file moves with the folder
  // and is removed from there; the manifest lock, taken before the move, moves
  // with it too and is held until the manifest bears the new name.
  // Another folder that took the project's name since the check above is
  // shown, as for any refused write, and the status says what was refused:
  // nothing was renamed.
  const auto refuse_replaced = [&] {
    (void)settle_replaced_project(app);
    app.status = project_replaced_text(old_folder, "renamed");
  };
  Result<std::optional<ProjectRemovalHold>> holding =
      hold_off_builds(old_folder, app.config.out_dir, "renamed");
  if (!holding) {
    if (!open_project_in_place(app)) {
      refuse_replaced();
      return {};
    }
    return fail(std::move(holding).error());
  }
  std::optional<ProjectRemovalHold> hold = std::move(*holding);
  if (!hold) {
    app.status = work_running_text(old_folder, "renaming a project");
    return {};
  }
  // The folder locked must be the one the session opened, checked above.
  if (!(hold->folder ? is_opened_folder(app, hold->folder->folder())
                     : open_project_in_place(app))) {
    hold.reset();
    refuse_replaced();
    return {};
  }
  // The manifest is locked in the folder held, wherever it stands.
  const NoFollowFolder* held = hold->folder ? &hold->folder->folder() : nullptr;
  const fs::path held_manifest = (held ? held->reach() : old_folder) / kManifestFileName;
  // A failure names the lock by the project's path, never by the way this
  // process reaches the folder held.
  const auto shown_at_old = [&](const Error& error) {
    return held ? named_as_shown(error, held->reach(), old_folder) : error;
  };
  std::optional<AdvisoryLock> manifest_lock(
      TRY_WRAP(AdvisoryLock::acquire(manifest_lock_path(held_manifest), "manifest"), shown_at_old));
  if (Status off = hold->writers_still_off("renaming a project"); !off) {
    manifest_lock.reset();
    hold.reset();
    app.status = off.error().message();
    return {};
  }
  TRY(rename_or_context(old_folder, new_folder));
  if (!moved_the_held_folder(app, *hold, new_folder)) {
    // Another folder took the old name since the checks: it goes back there,
    // never replacing anything, and the project stays as it was.
    const Status back = rename_no_replace(new_folder, old_folder);
    manifest_lock.reset();
    hold.reset();
    (void)settle_replaced_project(app);
    if (back) {
      app.status = project_replaced_text(old_folder, "renamed");
    } else {
      // Yet another folder took the old name meanwhile: the one moved stays
      // at the new name, and the status says so.
      app.status =
          project_replaced_not_put_back_text(old_folder, new_folder, back.error().message());
    }
    return {};
  }
  // The manifest lock moved with the folder: it is checked before the save
  // and let go where it is now.
  if (!held) manifest_lock->moved_to(manifest_lock_path(new_folder / kManifestFileName));
  // The build lock was made through the folder held, and is let go there;
  // where none is held open, it moved with the folder by its path.
  if (!held) hold->build_lock.moved_to(new_folder / kBuildLockFileName);
  hold->build_lock.release();
  const fs::path manifest = new_folder / kManifestFileName;
  // The manifest and the built files are read and renamed in the folder held,
  // which the check above found at the new name; texts name them there.
  const fs::path reached = held ? held->reach() : new_folder;
  const auto shown = [&](const Error& error) { return named_as_shown(error, reached, new_folder); };
  const Status finished = [&]() -> Status {
    Manifest edited = TRY_WRAP(load_manifest(reached / kManifestFileName), shown);
    edited.font_name = name;
    // The lock is checked right before the new manifest takes its name.
    bool lost = false;
    Status saved = save_manifest(reached / kManifestFileName, edited, [&]() -> Status {
      Status still_ours = manifest_lock->still_held("manifest");
      lost = !still_ours;
      return still_ours;
    });
    if (!saved && !lost) return fail(shown(saved.error()));
    TRY(std::move(saved));
    // The built files follow the new name only inside the workspace: an output
    // folder elsewhere is not this page's to change.
    const fs::path outputs = (new_folder / edited.out_dir).lexically_normal();
    if (path_starts_with(outputs, app.workspace_root.lexically_normal())) {
      // Below the project, reached through the folder held; elsewhere in the
      // workspace, by its path.
      const fs::path below = outputs.lexically_relative(new_folder.lexically_normal());
      const bool inside = !below.empty() && *below.begin() != "..";
      const fs::path reached_outputs = inside ? reached / below : outputs;
      TRY(rename_built_font_file(reached_outputs, outputs, old_name, name, ".ttf"));
      TRY(rename_built_font_file(reached_outputs, outputs, old_name, name, ".bdf"));
    }
    return {};
  }();
  manifest_lock.reset();
  hold.reset();

  // The folder has its new name whatever followed: the page follows it.
  app.manifest_path = manifest;
  app.project_root = new_folder;
  app.active_manifest = manifest;
  if (!finished) {
    // The page shows what it can of the project in its new folder; the status
    // says what is left undone, which a failure to show it would hide.
    (void)refresh_project_state(app);
    (void)scan_installed_fonts(app);
    app.status = "renamed project folder to `" + name +
                 "` but could not finish the rename: " + finished.error().message();
    return {};
  }
  TRY(refresh_project_state(app));
  TRY(scan_installed_fonts(app));
  app.status = "renamed project from `" + old_name + "` to `" + name + "`";
  return {};
}

}  // namespace tallowick

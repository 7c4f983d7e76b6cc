// Which project folder a session writes into. A session keeps a project open
// for as long as the user likes, and meanwhile another terminal may delete the
// project and make a new one of the same name. The session therefore records
// the very folder it opened (held open, so that it is known by its device and
// inode number even where the file system makes those numbers up as it loads
// a file: a folder held open keeps its number), and every write it makes into
// the project, and its deletion, first checks that the project's path still
// leads to that folder. Otherwise nothing is written or deleted, the status
// line says so in one line, what the session had under way for the old folder
// ends (a creation workflow, the pop-ups, the delete dialog), and the session
// shows the project that is there now.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/no_follow_folder.h"
#include "project/manifest.h"
#include "project/project_hold.h"
#include "tui/app/app.h"

namespace tallowick {

// What a refused action would have done to the project, for the status line.
enum class ProjectAction { Write, Delete };

// The status line when the project at `root` is no longer the one the session
// opened: "project folder <root> was deleted or replaced since this session
// opened it; nothing was written" (or "deleted"), and, when another project is
// there now and the session shows it, "; showing the project there now".
std::string replaced_project_text(const std::filesystem::path& root, ProjectAction action,
                                  bool another_there);

// Records the folder at app.project_root now as the session's open project
// (app.opened_project); none when no project is open or no folder can be
// opened there (a link, nothing).
void record_opened_project(TuiApp& app);

// The folder at `root` now, held open; absent when none can be opened there,
// or where the folder opened could be reached by its path alone (no /proc).
std::optional<OpenedProjectFolder> opened_project_folder_at(const std::filesystem::path& root);

// Whether `folder` (open) is the folder of the session's open project. True
// when the session has no project open or recorded no folder for it.
bool is_opened_folder(const TuiApp& app, const NoFollowFolder& folder);

// Whether the session's open project is still at its path. True when the
// session has no project open or recorded no folder for it.
bool open_project_in_place(const TuiApp& app);

// Where `path` (the open project's folder, or a path below it) is reached
// through the folder the session opened, wherever that folder stands now: what
// the session reads there is of its own project even once another has taken
// the project's name. Any other path, and any path while the session has no
// project open or recorded no folder for it, is itself.
std::filesystem::path reach_in_opened_project(const TuiApp& app, const std::filesystem::path& path);

// Before a write into the open project (or its deletion) on the UI thread:
// true when the project at the path is still the one the session opened;
// otherwise false, after the refusal above: what was under way ends and the
// project there, when it loads, is shown and becomes the session's open
// project, Home's list labelled anew from the manifests at its paths; one
// that does not load stays refused.
bool project_still_opened(TuiApp& app, ProjectAction action = ProjectAction::Write);

// After a write failed: when another folder took the project's path meanwhile
// (the check under the write's own lock found it), the refusal above, and
// true; false, with nothing changed, otherwise (also when the project is only
// gone: the failure itself tells that).
bool settle_replaced_project(TuiApp& app, ProjectAction action = ProjectAction::Write);

// On the calling thread, while one lives: the manifest locks and the project
// holds that the session's writers take (lock_session_manifest,
// hold_session_project) are checked against the folder the session opened,
// on the folder actually held, so the write lands in the folder checked. The
// references are followed as they change (the UI thread passes the session's
// own fields); a worker passes copies that outlive it. Scopes nest.
class SessionProjectScope {
 public:
  SessionProjectScope(const std::optional<OpenedProjectFolder>& opened,
                      const std::filesystem::path& root);
  ~SessionProjectScope();
  SessionProjectScope(const SessionProjectScope&) = delete;
  SessionProjectScope& operator=(const SessionProjectScope&) = delete;

 private:
  friend Status check_session_folder(const std::filesystem::path& root,
                                     const ProjectWorkHold& hold);
  const std::optional<OpenedProjectFolder>& opened_;
  const std::filesystem::path& root_;
  SessionProjectScope* outer_;
};

// Under a scope, for work in the project folder `root`: fails with
// replaced_project_text (Write, no mention of what is there) unless the folder
// `hold` holds (or, when it holds none, the folder at `root`) is the one the
// session opened. Passes without a scope, for another folder than the
// scope's, and when the session recorded no folder.
Status check_session_folder(const std::filesystem::path& root, const ProjectWorkHold& hold);

// lock_manifest, then check_session_folder on the hold it took.
Result<ManifestLock> lock_session_manifest(const std::filesystem::path& manifest_path);

// hold_project_for_work, then check_session_folder on it.
Result<ProjectWorkHold> hold_session_project(const std::filesystem::path& root,
                                             std::string_view work);

// edit_manifest under lock_session_manifest.
template <class Edit>
auto edit_session_manifest(const std::filesystem::path& manifest_path, Edit&& edit)
    -> std::invoke_result_t<Edit, Manifest&> {
  const ManifestLock lock = TRY(lock_session_manifest(manifest_path));
  Manifest manifest = TRY(load_manifest(lock));
  auto result = edit(manifest);
  if (!result) return result;
  TRY(save_manifest(lock, manifest));
  return result;
}

}  // namespace tallowick

// Creating, opening, renaming and deleting projects from the Home page.
//
// Everything here runs on the UI thread and changes the state in place. An
// operation refuses to act while background work that would conflict is
// running; a refusal is a status-line text, never an error value. Slots 3 to 5
// (imports and animation creation) write into the open project's folder, so
// nothing that removes, moves or replaces the open project runs beside them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

inline constexpr std::string_view kSwitchBusyText =
    "a background task is in progress; wait before switching projects";
inline constexpr std::string_view kDeleteBusyText =
    "a background task is in progress; wait before deleting a project";
inline constexpr std::string_view kRenameBusyText =
    "a background task is in progress; wait before renaming a project";
inline constexpr std::string_view kRenameNotFolderNameText =
    "project name must be a single folder name; rename canceled";

// Whether an import or an animation creation runs (slots 3, 4 or 5).
bool project_files_task_busy(const TuiApp& app);

// Creates the project named by the create input (trimmed) in the workspace
// folder and opens it: the input empties, the lists are scanned again, the
// project is loaded with its glyphs, selected in the list, the switch banner
// is raised when the open project changed, and the status reads "created and
// opened project `<name>`". While a font task runs nothing is created; while a
// switch, an import or an animation creation runs the project is created and
// listed but not opened. Refusals are status texts. The errors of the
// creation, the scan and the reload are returned unchanged; what changed
// before the failing step stays changed.
Status create_and_open_project(TuiApp& app);

// Opens the project of `manifest_path` on slot 2 (the main loop applies the
// loaded project when it arrives); the status reads "switching to project
// `<label>`...". Refused with a status text while any other background task
// runs. Fails only when the worker thread cannot be started ("failed to spawn
// thread"); the session then ends.
Status start_project_switch(TuiApp& app, std::filesystem::path manifest_path, std::string label);

// Opens the delete confirmation (CANCEL selected) when the open project may be
// deleted from Home; else a status text says why not, among them "a build of
// this project is running (build lock <path>); wait before deleting a project"
// while a build anywhere holds the project's build lock.
void request_delete_project(TuiApp& app);

// The confirmed deletion of the open project: the project folder goes, the
// state returns to "no project open", the lists are scanned again and the
// status reads "deleted project `<folder name>`"; the dialog closes. Refusals
// (nothing open, not a nested project, a background task running, a build
// holding the project's build lock) close the dialog with a status text. The deletion's failure is returned with the
// dialog still open; a failure of the refresh or scan afterwards is returned
// too.
Status delete_open_project(TuiApp& app);

// Whether `name` can be the name of a project folder directly in the workspace
// folder: not empty, not "." or "..", without "/" and without NUL.
bool is_single_folder_name(std::string_view name);

// Finishes the rename of the open project with the rename input's text
// (trimmed): closes the input, then moves the project folder to the workspace
// folder joined with the new name, writes the new font name into its manifest,
// renames the built font files to the new name's file names, and reopens the
// project from there ("renamed project from `<old>` to `<new>`"). Nothing
// that exists is ever replaced, the project's own folder included ("directory
// already exists: <path>"): a rename stopped after its move leaves the folder
// renamed and the manifest or the fonts not. A name that a sweep of leftovers
// takes for one of its own (names_a_leftover) is refused, as create_project
// refuses it (kAsideFolderNameRefusal + "; rename canceled"). Refusals are
// status texts; failures of the moves, the manifest edit, the refresh and the
// scan are returned, and what was done before the failure stays done. While a
// build holds the project's build lock nothing moves: "a build of this project
// is running (build lock <path>); wait before renaming a project". The
// manifest lock, taken before the move, is followed into the moved folder:
// the manifest is saved only while it is still this process's (one stopped
// long enough to be overtaken saves nothing: the rename is left unfinished),
// and it is let go there.
Status finish_project_rename(TuiApp& app);

}  // namespace tallowick

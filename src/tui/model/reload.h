// Bringing the terminal UI's picture of the open project back in step with its
// manifest and images folder, and the small queries about the open project.
// Every place that changes a project's files or manifest calls
// refresh_project_state or reload_glyphs afterwards. Both run on the thread that
// owns the state and finish before the next frame.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

// Reloads the manifest into `config` (with the launch overrides) and refreshes
// the build outputs, the installed font file and the pipeline-log path, and
// notes the manifest's stamp (taken just before the read). With no
// project open: the placeholder configuration, none of those, no debug lines.
// A load failure is returned with nothing changed. What is read by the
// project's paths is taken only while they lead to the folder the session
// opened (checked before and after the reads); otherwise nothing changes, and
// what called it says what it did: the next write of the session finds the
// project replaced and says so.
Status refresh_project_state(TuiApp& app);

// refresh_project_state, then a full rescan of the images folder: the glyph
// entries with their overrides and glyph-lock code points, every composition
// and animation expanded, the selection clamped, the source count, the folder's
// signature and the status line ("loaded <n> glyph(s) from <folder>", "images
// directory not found yet: <folder>", "add or drag image files into <folder>",
// or "create a project in Home or relaunch with --manifest" with no project).
// With the debug mode on it starts the project's pipeline debug session first,
// in the folder the session opened, and the status ends with
// " | debug: <root>/debug". Where the project's path no longer leads to the
// folder the session opened, before or after the reads, the session keeps
// showing what it showed and the status line is the text above
// ("...; nothing was loaded").
Status reload_glyphs(TuiApp& app);

// "none" with no project open; else the font name, followed with verbose paths
// on by " (" + the manifest's folder + ")" ("." when the path has no parent).
std::string active_project_label(const TuiApp& app);

// The name of the open project's folder (the last component of the manifest's
// parent, when it is text), else the font name; "none" with no project open.
std::string active_project_name(const TuiApp& app);

// Whether slot 1 runs an uninstall of `ttf_path` (compared component by component).
bool is_font_task_target(const TuiApp& app, const std::filesystem::path& ttf_path);

}  // namespace tallowick

// Building the state of a terminal session, once, on the start-up worker.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

// The whole state of a new session in `workspace_root`, with the project of
// `manifest_path` open (none when absent); `overrides` are kept for every later
// project load. Fills the Home lists, the code-point usage (left absent when it
// cannot be read) and, with a project, its build outputs, installed font and
// glyph entries. Without a project the placeholder configuration "No active
// project" stands in and `manifest_path` is the workspace's tallowick.toml. A
// failure to load the project, to list the projects or to reload the glyphs
// is returned; there is no partial state.
Result<TuiApp> load_app_state(std::filesystem::path workspace_root,
                              std::optional<std::filesystem::path> manifest_path,
                              LaunchOverrides overrides);

// Replaces `codepoint_usage` with a fresh reading; absent when it cannot be read.
void load_codepoint_usage(TuiApp& app);

}  // namespace tallowick

// Creating an animation from the animation pop-up, and the workflow resets
// around it.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "tui/tui_app.h"

namespace tallowick {

// Adds the animation of `setup` to the manifest (duplicating frame sources
// whose grid configuration conflicts) and loads the project again. Runs on the
// worker of slot 5 and touches only its inputs and the project's files.
Result<AnimationCreated> create_animation_and_reload(const std::filesystem::path& manifest_path,
                                                     const std::filesystem::path& images_dir,
                                                     const LaunchOverrides& overrides,
                                                     bool debug_mode, const AnimationSetup& setup);

// Empties the animation draft: its frames and both frame sets.
void clear_animation_draft(TuiApp& app);

// Reloads the open project after a creation workflow, ends the workflow and
// shows the Glyphs list.
void reload_glyphs_with_status(TuiApp& app);

}  // namespace tallowick

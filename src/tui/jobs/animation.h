// Ending and tidying the Home creation workflow and the animation flow, the
// reloads that follow them, and creating an animation from the animation
// pop-up.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "project/manifest.h"
#include "tui/app/app.h"

namespace tallowick {

// ---- Workflow resets and reloads (UI thread) ----------------------------------------

// Returns every creation-workflow field to its initial value and closes the
// animation flow and the grid pop-up. While the animation-media import (slot
// 3) runs, the flag that drops its answer is left as it is, so a discard made
// before the reset still drops it.
void reset_creation_workflow(TuiApp& app);

// Empties the animation draft: its frames and both frame sets; closes the
// grayscale editor and ends frame selection. The animation flow stays as it is.
void clear_animation_draft(TuiApp& app);

// Reloads the open project after a creation workflow, ends the workflow and
// shows the Glyphs list. A reload failure goes to the status line (the doctor's
// advice when it is a guardrail failure).
void reload_glyphs_with_status(TuiApp& app);

// The end of the tweak step: reloads the open project; when that fails, still
// loads the reviewed sources on their own so they show in the Glyphs list.
// Ends the workflow and shows the Glyphs list.
void refresh_after_import(TuiApp& app);

// Deletes the image files the workflow added to the images folder (the last
// first), reloads and resets the workflow. A running media import is marked
// cancelled, so the files it adds later are deleted when it answers. Stops at
// the first file that cannot be removed ("failed to remove <path>").
Status discard_imported_files(TuiApp& app);

// Opens the animation configuration pop-up for the draft's frames with a
// default name not yet taken by an animation of the project.
void open_animation_setup(TuiApp& app, AnimationType type);

// ---- Creating the animation ---------------------------------------------------------

// Starts the create-animation job in slot 5 with `setup` and copies of the
// project's paths and launch values; clears the workflow error. The pop-up
// stays open until the answer arrives. Fails only when the worker thread
// cannot be started ("failed to spawn thread"); the session then ends.
Status start_create_animation_task(TuiApp& app, AnimationSetup setup);

// Adds the animation of `setup` to the manifest (duplicating frame sources
// whose grid configuration conflicts) and loads the project again. Runs on the
// worker of slot 5 and touches only its inputs and the project's files.
Result<AnimationCreated> create_animation_and_reload(const std::filesystem::path& manifest_path,
                                                     const std::filesystem::path& images_dir,
                                                     const LaunchOverrides& overrides,
                                                     bool debug_mode, const AnimationSetup& setup);

}  // namespace tallowick

// Opening the animation pop-up and creating an animation from it.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "project/manifest.h"
#include "tui/app/app.h"

namespace tallowick {

// ---- Opening the animation pop-up (UI thread) ---------------------------------------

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
// worker of slot 5 and touches only its inputs and the project's files. What
// it saved before a failure (the grids, the copies, the animation), which
// stays as the failure leaves it, is noted in `written`, so the workflow
// knows it for its own.
Result<AnimationCreated> create_animation_and_reload(const std::filesystem::path& manifest_path,
                                                     const std::filesystem::path& images_dir,
                                                     const LaunchOverrides& overrides,
                                                     bool debug_mode, const AnimationSetup& setup,
                                                     AnimationWrites& written);
// The same where what was saved is of no use.
Result<AnimationCreated> create_animation_and_reload(const std::filesystem::path& manifest_path,
                                                     const std::filesystem::path& images_dir,
                                                     const LaunchOverrides& overrides,
                                                     bool debug_mode, const AnimationSetup& setup);

}  // namespace tallowick

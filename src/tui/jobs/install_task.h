// Building and installing the open project's font from the terminal UI.
#pragma once

#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

// Starts the build-and-install job in slot 1 with copies of the manifest path
// and the launch overrides, clearing the status line. Refuses with a status
// text and starts nothing when no project is open ("create a project in Home
// or relaunch with --manifest before installing") or when a font operation
// runs ("font operation already in progress"). Fails only when the worker
// thread cannot be started ("failed to spawn thread"); the session then ends.
Status start_font_install_task(TuiApp& app);

}  // namespace tallowick

// Removing an installed font from the Home page.
#pragma once

#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

// Starts the uninstall job of the selected installed font in slot 1, with
// copies of its font path (the slot's target, which marks an uninstall) and
// its label, clearing the status line. Refuses with a status text and starts
// nothing while a font operation runs ("font operation is in progress; wait
// before uninstalling") or when no font is selected ("no installed font
// selected"). Fails only when the worker thread cannot be started ("failed to
// spawn thread"); the session then ends.
Status start_font_uninstall_task(TuiApp& app);

}  // namespace tallowick

// Ending and tidying the Home creation workflow and the animation flow, and the
// reloads that follow them (UI thread).
#pragma once

#include "base/error.h"
#include "tui/app/app.h"
#include "tui/app/workflow_fields.h"

namespace tallowick {

// Reloads the open project after a creation workflow, ends the workflow and
// shows the Glyphs list. A reload failure goes to the status line (the doctor's
// advice when it is a guardrail failure).
void reload_glyphs_with_status(TuiApp& app);

// The end of the tweak step: reloads the open project; when that fails, still
// loads the reviewed sources on their own so they show in the Glyphs list.
// Ends the workflow and shows the Glyphs list.
void refresh_after_import(TuiApp& app);

// Deletes the image files the workflow added to the images folder (the last
// first; take_back_added_files: each only while it is still the very file
// placed and no one else has recorded it), reloads and resets the workflow.
// The session's end takes them back through this too. A running media import
// is marked cancelled, so the files it adds later are deleted when it answers.
// Stops at the first file that cannot be removed ("failed to remove <path>"),
// or at a manifest lock it cannot take. A reload
// that fails is returned, the workflow kept, unless the project's manifest is
// gone: the workflow then ends all the same.
Status discard_imported_files(TuiApp& app);

}  // namespace tallowick

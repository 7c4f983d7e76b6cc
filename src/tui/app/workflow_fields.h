// The creation workflow's and the animation flow's fields of the session
// record, returned to their initial values as a whole (UI thread). Anything
// that ends a workflow, from the pages' keys to the refusal of a project
// replaced under the session, resets them through these.
#pragma once

#include "tui/app/app.h"

namespace tallowick {

// Returns every creation-workflow field to its initial value and closes the
// animation flow and the grid pop-up. While the animation-media import (slot
// 3) runs, the flag that drops its answer is left as it is, so a discard made
// before the reset still drops it.
void reset_creation_workflow(TuiApp& app);

// Empties the animation draft: its frames and both frame sets; closes the
// grayscale editor and ends frame selection. The animation flow stays as it is.
void clear_animation_draft(TuiApp& app);

// Whether a creation workflow or the animation flow is open.
bool workflow_open(const TuiApp& app);

}  // namespace tallowick

// The tweak step of the Home page's creation workflows, drawn into the
// workflow's pop-up.
#pragma once

#include "term/frame.h"
#include "term/style.h"
#include "tui/app/app.h"

namespace tallowick {

// Draws the creation workflow's tweak step into `area` (the pop-up's page):
// the preview of the current source or frame at the tweak threshold and
// grayscale settings, the buttons of `kind`, and the last export and grayscale
// profile lines, or the three knobs of the grayscale editor while it is open.
// Fills the preview cache as it goes.
void draw_tweaking_step(term::Frame& frame, const TuiApp& app, term::Rect area, term::Color accent,
                        HomeWorkflowKind kind);

}  // namespace tallowick

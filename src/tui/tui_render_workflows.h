// The pop-ups of the Home page's creation workflows.
#pragma once

#include "term/frame.h"
#include "term/style.h"
#include "tui/tui_app.h"

namespace tallowick {

// Draws the open creation workflow's pop-up, placed against the whole content
// area, over the Home page. It draws nothing yet: the workflows come later.
void draw_creation_workflow(term::Frame& frame, const TuiApp& app, term::Rect content,
                            term::Color accent);

}  // namespace tallowick

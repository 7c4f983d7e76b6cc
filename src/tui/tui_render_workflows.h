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

// Draws the Grid Configuration box for `draft` over `area` (without clearing
// it first): the file being cut, the Rows, Cols and two bleed knobs and the
// Create Grid button with the focused one in the accent colour, the key hints
// and the advice. `border` colours the box's border.
void draw_grid_configuration(term::Frame& frame, const GridConfigDraft& draft, term::Rect area,
                             term::Color accent, term::Color border);

}  // namespace tallowick

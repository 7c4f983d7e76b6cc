// The pop-up of the Home page's creation workflows (its tweak step is drawn
// by tweak_step_drawing.h).
#pragma once

#include "platform/env.h"
#include "term/frame.h"
#include "term/style.h"
#include "tui/app/app.h"

namespace tallowick {

// Draws the open creation workflow's pop-up, centred in the content area over
// the Home page: the status sentence, the Steps box, the error line, the page
// of the current step and the key hints. The import step's drop zone and the
// animation configuration page are drawn here; the tweak step, the grid box
// and the other animation pop-ups by their own drawers, into the page area.
// Nothing is drawn while no workflow is open. The texts that name the file
// picker follow `platform` ("Windows file picker" on Windows only).
void draw_creation_workflow(term::Frame& frame, const TuiApp& app, term::Rect content,
                            term::Color accent);
void draw_creation_workflow(term::Frame& frame, const TuiApp& app, term::Rect content,
                            term::Color accent, Platform platform);

}  // namespace tallowick

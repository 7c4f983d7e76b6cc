// The pop-ups of the Home page's creation workflows: the workflow's own pop-up
// and its tweak step.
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

// Draws the creation workflow's tweak step into `area` (the pop-up's page):
// the preview of the current source or frame at the tweak threshold and
// grayscale settings, the buttons of `kind`, and the last export and grayscale
// profile lines, or the three knobs of the grayscale editor while it is open.
// Fills the preview cache as it goes.
void draw_tweaking_step(term::Frame& frame, const TuiApp& app, term::Rect area, term::Color accent,
                        HomeWorkflowKind kind);

}  // namespace tallowick

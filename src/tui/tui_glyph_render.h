// The Glyphs page: the glyph list and its preview pane.
#pragma once

#include "term/frame.h"
#include "term/style.h"
#include "tui/tui_app.h"

namespace tallowick {

// Draws the Glyphs page into `area` (the page band of the frame). It draws
// nothing yet: the list and its previews come with the Glyphs page.
void draw_glyphs_screen(term::Frame& frame, const TuiApp& app, term::Rect area, term::Color accent);

}  // namespace tallowick

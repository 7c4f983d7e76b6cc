// The pop-ups drawn over the Glyphs page, which the creation workflows draw too:
// the animation flow's pop-up and the Grid Configuration box.
#pragma once

#include "term/frame.h"
#include "term/style.h"
#include "tui/app/app.h"

namespace tallowick {

// Draws the " Animation " pop-up for the state of `animation_setup` over
// `area`, which it clears first: choosing the type, importing frames (the drop
// box, or the loading line while the media import runs), selecting frames, or
// the configuration with the focused line in brackets. With no animation flow
// open it draws nothing and leaves the area untouched.
void draw_animation_popup(term::Frame& frame, const TuiApp& app, term::Rect area,
                          term::Color accent, term::Color border);

// Draws the Grid Configuration box for `draft` over `area` (without clearing
// it first): the file being cut, the Rows, Cols and two bleed knobs and the
// Create Grid button with the focused one in the accent colour, the key hints
// and the advice. `border` colours the box's border.
void draw_grid_configuration(term::Frame& frame, const GridConfigDraft& draft, term::Rect area,
                             term::Color accent, term::Color border);

}  // namespace tallowick

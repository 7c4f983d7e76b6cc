// Pop-ups drawn over the pages: the animation flow's pop-up.
#pragma once

#include "term/frame.h"
#include "term/style.h"
#include "tui/tui_app.h"

namespace tallowick {

// Draws the " Animation " pop-up for the state of `animation_setup` over
// `area`, which it clears first: choosing the type, importing frames (the drop
// box, or the loading line while the media import runs), selecting frames, or
// the configuration with the focused line in brackets. With no animation flow
// open it draws nothing and leaves the area untouched.
void draw_animation_popup(term::Frame& frame, const TuiApp& app, term::Rect area,
                          term::Color accent, term::Color border);

}  // namespace tallowick

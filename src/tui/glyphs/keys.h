// The keys of the Glyphs page: the glyph list, the preview controls beside it,
// the install button and the tab bar, the pop-ups opened over the page, and the
// glyph actions (thresholds, invert, compositions, animations, rescan, install).
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "term/event.h"
#include "tui/app/app.h"

namespace tallowick {

// Handles one key on the Glyphs page, in this order: the focus is settled; the
// keypad's plus and minus step the selection's threshold (whatever is open,
// except while an animation is being created); an open grid pop-up or
// animation pop-up takes the key; otherwise the navigation and action keys.
// Returns the error of the operation the key called; refusals are status
// texts.
Status handle_glyph_key(TuiApp& app, const term::KeyEvent& key);

// The controls of the Glyphs preview pane that are available, in the order
// Threshold, Fps, Invert.
std::vector<PreviewControl> preview_controls(bool threshold, bool fps, bool invert);
// The first of them, or nullopt when none is available (the caller then keeps
// its current control).
std::optional<PreviewControl> first_preview_control(bool threshold, bool fps, bool invert);

}  // namespace tallowick

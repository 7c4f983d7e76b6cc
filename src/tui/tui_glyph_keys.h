// The keys of the Glyphs page.
#pragma once

#include "base/error.h"
#include "term/event.h"
#include "tui/tui_app.h"

namespace tallowick {

// "q" and Esc quit; nothing else is handled yet.
Status handle_glyph_key(TuiApp& app, const term::KeyEvent& key);

}  // namespace tallowick

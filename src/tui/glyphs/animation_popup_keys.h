// The keys of the animation pop-ups of the Glyphs page.
#pragma once

#include "base/error.h"
#include "term/event.h"
#include "tui/app/app.h"

namespace tallowick {

// One key while `animation_setup` is not none: the frame-import drop zone,
// the type choice, the frame selection on the Glyphs list and the
// configuration pop-up (whose keys go to handle_animation_config_key). Keys a
// state does not list do nothing.
Status handle_animation_setup_key(TuiApp& app, const term::KeyEvent& key);

}  // namespace tallowick

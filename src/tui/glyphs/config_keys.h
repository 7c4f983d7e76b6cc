// The keys of the grid configuration pop-up and the animation configuration
// pop-up.
#pragma once

#include "base/error.h"
#include "project/manifest.h"
#include "term/event.h"
#include "tui/app/app.h"

namespace tallowick {

// The bleed knobs of both pop-ups cycle Off -> Weak -> Strong -> Off, and back.
BleedLevel next_bleed_level(BleedLevel level);
BleedLevel previous_bleed_level(BleedLevel level);

// One key of the grid configuration pop-up. The caller passes a copy of
// `grid_config` as `draft` and stores it back afterwards when `grid_config` is
// still present; the handler clears `grid_config` on cancel and on a created
// grid. Returns the failure of writing the composition or of the reload; the
// pop-up then stays open with its values.
Status handle_grid_config_key(TuiApp& app, GridConfigDraft& draft, const term::KeyEvent& key);

// One key of the animation configuration pop-up, given a copy of the stored
// configuration. Every key is handled: afterwards `animation_setup` holds the
// edited copy, is none (cancelled), or is left as it was (Enter starts the
// create-animation job; while that job runs every key is consumed). Fails only
// when the job's thread cannot be started.
Status handle_animation_config_key(TuiApp& app, AnimationSetup setup, const term::KeyEvent& key);

}  // namespace tallowick

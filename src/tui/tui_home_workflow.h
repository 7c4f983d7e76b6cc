// The creation workflows of the Home page: opening one, and the keys of its
// steps (import, tweak, and the hand-over to the grid and animation pop-ups).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "imaging/rgba_image.h"
#include "term/event.h"
#include "tui/tui_app.h"

namespace tallowick {

// Opens a creation workflow of `kind` in its import step and runs the file
// picker for it. A picker failure is shown in the pop-up and the status line;
// the workflow stays open either way.
Status start_home_workflow(TuiApp& app, HomeWorkflowKind kind);

// Handles one key while a creation workflow is open (any step but None). The
// import and tweak steps are handled here; the grid and animation steps hand
// the key to their pop-ups. Failures of the operations a key runs are
// returned; the workflow stays in its step.
Status handle_home_workflow_key(TuiApp& app, const term::KeyEvent& key);

// The controls of the tweak step for `kind`, in their left-to-right order.
std::span<const TweakControl> tweak_controls(HomeWorkflowKind kind);

// The test image of a coverage map: a pixel is opaque black where
// (coverage >= threshold) differs from `invert`, transparent white elsewhere.
// Fails with "glyph coverage mismatch for <name> (expected <w*h>, got <n>)"
// when the map does not hold width x height values.
Result<RgbaImage> coverage_preview_image(std::span<const uint8_t> coverage, uint32_t width,
                                         uint32_t height, uint8_t threshold, bool invert,
                                         std::string_view name);

}  // namespace tallowick

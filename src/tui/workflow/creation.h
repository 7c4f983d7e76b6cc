// The creation workflows of the Home page: opening one, the keys of its import
// and tweak steps, the hand-over to the grid and animation pop-ups, and saving
// the thresholds chosen in the tweak step.
//
// A workflow runs as a pop-up over Home. It opens in its import step (the file
// picker, a drop or a paste bring the sources in), goes on to the tweak step
// (grayscale and threshold tried on a live preview), and ends, by kind, on the
// Glyphs page (glyph), in the grid pop-up (grid glyph) or in the animation
// pop-up (animated kinds). Everything here runs on the UI thread; the imports
// that fill the workflow's lists run on workers and are only read here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "imaging/rgba_image.h"
#include "platform/env.h"
#include "term/event.h"
#include "tui/app/app.h"

namespace tallowick {

// Opens a creation workflow of `kind` in its import step (every workflow field
// at its starting value, the tweak threshold at the project threshold) and
// runs the file picker of `platform` for it. A picker failure is shown, as
// "<picker> failed: " + its message (or the doctor's advice for it), in the
// pop-up's error line and the status line; the workflow stays open either way.
Status start_home_workflow(TuiApp& app, HomeWorkflowKind kind, Platform platform = host_platform());

// Handles one key while a creation workflow is open (any step but None): the
// import and tweak steps here, the grid and animation steps through their
// pop-ups (a key after a cancelled pop-up returns to the tweak step). Failures
// of the operations a key runs are returned; the workflow stays in its step.
Status handle_home_workflow_key(TuiApp& app, const term::KeyEvent& key);

// The end of a tweak-step preview (Enter on Threshold, Frames, Continue, Back
// or Skip All): for the glyph kind the next or previous source, Skip All, or
// the finish; for the other kinds apply_tweak_step.
Status step_preview(TuiApp& app, HomeWorkflowKind kind);

// The end of the tweak step: saves the threshold, then the glyph kind reloads
// into the Glyphs page, the grid kind opens the grid pop-up and the animated
// kinds the animation pop-up.
Status apply_tweak_step(TuiApp& app, HomeWorkflowKind kind);

// Saves `tweak_threshold` for `keys` (deduplicated, in ascending order) as
// their threshold overrides; a value equal to the project threshold removes
// the override instead. Each written key is mirrored at once into the
// project's overrides and its glyph entries, so a failure part-way ("failed to
// save threshold for <key>" over the cause) leaves memory matching the disk.
// Does nothing without an open project.
Status save_tweak_threshold(TuiApp& app, const std::vector<std::string>& keys);

// The tweak threshold of the reviewed source: its override, else the project
// threshold. Nothing changes when the position is past the list.
void current_image_override(TuiApp& app);

// The controls of the tweak step for `kind`, in their left-to-right order.
std::span<const TweakControl> tweak_controls(HomeWorkflowKind kind);

// Moves the tweak focus one control left (-1) or right (+1) among the kind's
// controls, stopping at both ends; a focus not among them counts as Continue.
void step_tweak_focus(TuiApp& app, HomeWorkflowKind kind, int direction);

// The test image of a coverage map: a pixel is opaque black where
// (coverage >= threshold) differs from `invert`, transparent white elsewhere.
// Fails with "glyph coverage mismatch for <name> (expected <w*h>, got <n>)"
// when the map does not hold width x height values.
Result<RgbaImage> coverage_preview_image(std::span<const uint8_t> coverage, uint32_t width,
                                         uint32_t height, uint8_t threshold, bool invert,
                                         std::string_view name);

}  // namespace tallowick

/*
 * Handles one key of the animation flow by passing it to the function for the current stage. Enter
 * leads from importing frames to choosing the type, then to selecting frames and on to the
 * configuration, whose keys are handled elsewhere. Handlers move the flow by replacing
 * animation_setup.state and mostly report through app.status. Cancelling in one of the first three
 * stages closes the flow and empties the draft. The draft is held twice, as an ordered list and as
 * a set, and the two must change together.
 */
#include "tui/glyphs/animation_popup_keys.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "base/overloaded.h"
#include "tui/glyphs/config_keys.h"
#include "tui/jobs/animation.h"
#include "tui/jobs/workflow_resets.h"
#include "tui/model/glyphs.h"

namespace tallowick {
namespace {

using term::Key;
using term::KeyEvent;

bool is_cancel(const KeyEvent& key) { return key.code.key == Key::Esc || key.code.is_char(U'q'); }
bool is_enter(const KeyEvent& key) { return key.code.key == Key::Enter; }

// Clearing the draft also forgets which media were imported and ends frame selection, so
// selecting_frames needs no reset here. The status must point to text that can be copied into
// app.status, here string literals.
void close_flow(TuiApp& app, const char* status) {
  app.animation_setup = AnimationSetupState{};
  clear_animation_draft(app);
  app.status = status;
}

void importing_frames(TuiApp& app, const KeyEvent& key) {
  if (!is_enter(key) && !is_cancel(key)) return;
  // Enter and cancel both wait for a running import, so the stage neither advances nor closes
  // while frames are still arriving.
  if (app.media_import_task.busy()) {
    app.status = "animation frames are still loading";
  } else if (is_enter(key)) {
    app.animation_setup.state = AnimationSetupState::ChoosingType{AnimationType::Standard};
    app.status = "Choose animation type";
  } else {
    close_flow(app, "animation import canceled");
  }
}

// Left always gives Standard and Right always Grid, without wrapping round. Enter carries the
// highlighted type into the next stage as the chosen one.
void choosing_type(TuiApp& app, AnimationType highlighted, const KeyEvent& key) {
  if (key.code.key == Key::Left || key.code.is_char(U'h')) {
    app.animation_setup.state = AnimationSetupState::ChoosingType{AnimationType::Standard};
  } else if (key.code.key == Key::Right || key.code.is_char(U'l')) {
    app.animation_setup.state = AnimationSetupState::ChoosingType{AnimationType::Grid};
  } else if (is_enter(key)) {
    app.animation_setup.state = AnimationSetupState::SelectingFrames{highlighted};
    app.selecting_frames = true;
    app.status = "Select imported frame glyphs with Space, then Enter to configure";
  } else if (is_cancel(key)) {
    close_flow(app, "animation creation canceled");
  }
}

// Space on the selected row: adds its frame to the draft, or takes it out.
void toggle_frame(TuiApp& app) {
  // No key means the selected row gives no source to toggle, so the press does nothing.
  const std::optional<std::string> key = selected_source_key(app);
  if (!key) return;
  if (!app.imported_frame_set.contains(*key)) {
    app.status = "only media imported in this animation flow can be used as frames";
    return;
  }
  // insert reports whether the key was new, which decides between adding and removing in one
  // lookup. The list keeps the order of picking: after A, B, C, pressing Space on B leaves A, C,
  // and pressing it again gives A, C, B.
  if (app.animation_frame_set.insert(*key).second) {
    app.animation_frames.push_back(*key);
  } else {
    app.animation_frame_set.erase(*key);
    std::erase(app.animation_frames, *key);
  }
}

void selecting_frames(TuiApp& app, AnimationType chosen, const KeyEvent& key) {
  if (key.code.is_char(U' ')) {
    toggle_frame(app);
  } else if (key.code.key == Key::Up || key.code.is_char(U'k')) {
    // The cursor moves over the list so that every imported frame can be
    // reached; it stays on the list.
    if (app.selected_row > 0) --app.selected_row;
    clamp_glyph_selection(app);
  } else if (key.code.key == Key::Down || key.code.is_char(U'j')) {
    // The row may pass the end of the list for a moment; the clamp brings it back before anything
    // else reads it.
    ++app.selected_row;
    clamp_glyph_selection(app);
  } else if (is_enter(key)) {
    // Returning here leaves the stage and selecting_frames as they are, so the user can go on
    // picking.
    if (app.animation_frames.empty()) {
      app.status = "select at least one frame";
      return;
    }
    // The chosen type is handed on here because the setup, not the selection stage, holds it from
    // now on.
    open_animation_setup(app, chosen);
    app.selecting_frames = false;
  } else if (is_cancel(key)) {
    close_flow(app, "animation frame selection canceled");
  }
}

}  // namespace

// The first three stages always return success, since their problems are only shown as a status; a
// failure can come from the configuration keys alone. The copied state lives until the visit ends,
// so the references the handlers receive stay valid while app.animation_setup is overwritten.
Status handle_animation_setup_key(TuiApp& app, const KeyEvent& key) {
  return std::visit(Overloaded{
                        [](const AnimationSetupState::None&) -> Status { return {}; },
                        [&](const AnimationSetupState::ImportingFrames&) -> Status {
                          importing_frames(app, key);
                          return {};
                        },
                        [&](const AnimationSetupState::ChoosingType& state) -> Status {
                          choosing_type(app, state.highlighted, key);
                          return {};
                        },
                        [&](const AnimationSetupState::SelectingFrames& state) -> Status {
                          selecting_frames(app, state.chosen, key);
                          return {};
                        },
                        [&](const AnimationSetupState::Configure& state) -> Status {
                          return handle_animation_config_key(app, state.setup, key);
                        },
                    },
                    // A copy: the handlers replace the state the visitor would still read.
                    AnimationSetupState(app.animation_setup).state);
}

}  // namespace tallowick

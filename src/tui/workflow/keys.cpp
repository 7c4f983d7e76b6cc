// The keys of an open creation workflow: the import step, the tweak step with
// its grayscale editor, and the hand-over to the grid and animation pop-ups.
#include "tui/workflow/creation.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "tui/glyphs/config_keys.h"
#include "tui/jobs/drops.h"
#include "tui/jobs/workflow_resets.h"
#include "tui/model/open_project.h"
#include "tui/workflow/export.h"
#include "tui/workflow/file_picker.h"

namespace tallowick {

namespace {

using term::Key;
using term::KeyEvent;

// Each key goes to the handler of the current workflow step, and a handler moves the workflow by
// writing the step, so the next key reaches another one. All state lives in TuiApp. The tweak step
// has a second mode: knob numbers 0 to 2 mean that the grayscale editor is open and takes the
// keys, while 3 means that it is closed. The grid and animation steps pass keys to the pop-ups'
// own handlers, then check whether the pop-up is still there and fall back to the tweak step if it
// isn't.
constexpr uint8_t kEditorClosed = 3;
constexpr int16_t kGrayscaleLimit = 80;

bool is_animated(HomeWorkflowKind kind) {
  return kind == HomeWorkflowKind::AnimatedGlyph || kind == HomeWorkflowKind::AnimatedGridGlyph;
}

bool is_key(const KeyEvent& key, Key code, char32_t letter) {
  return key.code.key == code || key.code.is_char(letter);
}
bool is_enter(const KeyEvent& key) { return key.code.key == Key::Enter; }
bool is_cancel(const KeyEvent& key) { return is_key(key, Key::Esc, U'q'); }
bool is_left(const KeyEvent& key) { return is_key(key, Key::Left, U'h'); }
bool is_right(const KeyEvent& key) { return is_key(key, Key::Right, U'l'); }
bool is_up(const KeyEvent& key) { return is_key(key, Key::Up, U'k'); }
bool is_down(const KeyEvent& key) { return is_key(key, Key::Down, U'j'); }

// Esc and "q" in the import and tweak steps. While the file import runs the
// workflow is kept: the files that import adds after a discard would stay in
// the images folder, since only the media import can be cancelled.
Status cancel_workflow(TuiApp& app) {
  if (app.file_import_task.busy()) {
    app.status = "images are still loading";
    return {};
  }
  // A project that another process moved away or deleted meanwhile is
  // refused by the discard, whose status line tells what happened to it.
  const bool in_place = open_project_in_place(app);
  TRY(discard_imported_files(app));
  if (in_place) app.status = "home creation workflow canceled";
  return {};
}

// Each kind keeps its sources in another field. Both animated kinds leave the switch for the frame
// list below it.
bool has_sources(const TuiApp& app) {
  switch (app.workflow_kind) {
    case HomeWorkflowKind::Glyph:
      return app.imported_count > 0;
    case HomeWorkflowKind::GridGlyph:
      return app.grid_source.has_value();
    case HomeWorkflowKind::AnimatedGlyph:
    case HomeWorkflowKind::AnimatedGridGlyph:
      break;
  }
  return !app.animation_frames.empty();
}

const char* tweak_status(HomeWorkflowKind kind) {
  switch (kind) {
    case HomeWorkflowKind::Glyph:
      return "tweak grayscale/threshold + preview in popup, then use Next until Finish";
    case HomeWorkflowKind::GridGlyph:
      return "tweak grayscale/threshold + preview in popup, then Continue to grid settings";
    case HomeWorkflowKind::AnimatedGlyph:
      return "tweak grayscale/threshold + preview in popup, then Continue to animation settings";
    case HomeWorkflowKind::AnimatedGridGlyph:
      break;
  }
  return "tweak grayscale/threshold + preview in popup, then Continue to animated grid settings";
}

// The busy checks come first, so Enter during an import neither moves on with half the sources nor
// opens a second picker. Each kind looks only at the task that feeds it: media for the animated
// kinds, files for the others.
Status continue_from_import(TuiApp& app) {
  const bool animated = is_animated(app.workflow_kind);
  if (animated && app.media_import_task.busy()) {
    app.status = "animation frames are still loading";
    return {};
  }
  if (!animated && app.file_import_task.busy()) {
    app.status = "images are still loading";
    return {};
  }
  // Enter has two uses here: without sources it opens the picker, and once there are some it
  // continues.
  if (!has_sources(app)) return run_file_picker(app, app.workflow_kind);
  // Only the glyph kind steps through its reviewed sources one by one, so it starts again at the
  // first, with the index set before the image's override is looked up.
  if (app.workflow_kind == HomeWorkflowKind::Glyph) {
    rebuild_import_selection(app);
    app.preview_index = 0;
    current_image_override(app);
  }
  app.workflow_step = HomeWorkflowStep::Tweak;
  app.workflow_error.reset();
  app.status = tweak_status(app.workflow_kind);
  return {};
}

Status handle_import_key(TuiApp& app, const KeyEvent& key) {
  if (is_enter(key)) return continue_from_import(app);
  if (is_cancel(key)) return cancel_workflow(app);
  return {};
}

// ---- Grayscale editor ---------------------------------------------------------------

int16_t nudge_grayscale(int16_t value, int step) {
  const int moved = std::clamp(int{value} + step, int{std::numeric_limits<int16_t>::min()},
                               int{std::numeric_limits<int16_t>::max()});
  // 79 + 1 gives 80 and 80 + 1 stays 80. A value that starts outside the limits is pulled to the
  // nearest one: 100 with step -1 ends at 80, not 99.
  return static_cast<int16_t>(std::clamp(moved, -int{kGrayscaleLimit}, int{kGrayscaleLimit}));
}

// Steps of 5 that end between 50 and 200: 100 becomes 105, 45 becomes 50 and 195 becomes 200.
// Anything under 45 jumps straight to 50.
uint16_t gamma_up(uint16_t gamma) {
  if (gamma < 45) return 50;
  if (gamma < 195) return static_cast<uint16_t>(gamma + 5);
  return 200;
}

// The mirror of gamma_up: 100 becomes 95, and everything under 55 becomes 50, which also keeps the
// subtraction from going below zero. A value above the range comes back into it, as 300 gives 295
// and then 200.
uint16_t gamma_down(uint16_t gamma) {
  if (gamma < 55) return 50;
  return static_cast<uint16_t>(std::min(gamma - 5, 200));
}

// Changes the scratch copy only, so the tweak values stay as they were until Enter applies them.
// Brightness and contrast move by 1 and gamma by 5; for gamma only the sign of the direction
// counts.
void adjust_knob(TuiApp& app, int direction) {
  AnimationGrayscaleOptions& scratch = app.grayscale_scratch;
  switch (app.grayscale_knob) {
    case 0:
      scratch.brightness = nudge_grayscale(scratch.brightness, direction);
      break;
    case 1:
      scratch.contrast = nudge_grayscale(scratch.contrast, direction);
      break;
    default:
      scratch.gamma_percent =
          direction > 0 ? gamma_up(scratch.gamma_percent) : gamma_down(scratch.gamma_percent);
      break;
  }
}

void set_tweak_grayscale(TuiApp& app, const AnimationGrayscaleOptions& values) {
  app.tweak_brightness = values.brightness;
  app.tweak_contrast = values.contrast;
  app.tweak_gamma_percent = values.gamma_percent;
}

// Both Enter and cancel write a whole set of values and close the editor; they differ in the copy
// they take, scratch or undo. Keys that match no branch are swallowed.
void handle_editor_key(TuiApp& app, const KeyEvent& key) {
  if (is_enter(key)) {
    set_tweak_grayscale(app, app.grayscale_scratch);
    app.grayscale_knob = kEditorClosed;
    app.status = "grayscale options updated";
  } else if (is_left(key)) {
    // The subtraction is done in int, so 0 - 1 is -1 and is raised to 0 instead of wrapping to
    // 255.
    app.grayscale_knob = static_cast<uint8_t>(std::max(app.grayscale_knob - 1, 0));
  } else if (is_right(key)) {
    // Stopping at 2 matters beyond the last knob: 3 would mean a closed editor.
    app.grayscale_knob = static_cast<uint8_t>(std::min(app.grayscale_knob + 1, 2));
  } else if (is_up(key)) {
    adjust_knob(app, +1);
  } else if (is_down(key)) {
    adjust_knob(app, -1);
  } else if (is_cancel(key)) {
    set_tweak_grayscale(app, app.grayscale_undo);
    app.grayscale_knob = kEditorClosed;
    app.status = "grayscale options edit canceled";
  }
}

// Takes two copies of the tweak values, one to edit and one to restore. Setting the knob to 0
// selects brightness and also opens the editor, so handle_tweak_key sends the next key there.
void open_editor(TuiApp& app) {
  const AnimationGrayscaleOptions current{app.tweak_brightness, app.tweak_contrast,
                                          app.tweak_gamma_percent};
  app.grayscale_undo = current;
  app.grayscale_scratch = current;
  app.grayscale_knob = 0;
  app.status = "editing grayscale options: ←/→ choose knob, ↑/↓ change, Enter apply, q/Esc cancel";
}

// ---- Tweak step ----------------------------------------------------------------------

void toggle_grayscale(TuiApp& app) {
  app.tweak_grayscale = !app.tweak_grayscale;
  app.status = std::string("grayscale ") + (app.tweak_grayscale ? "enabled" : "disabled") +
               " for imported GIF/video frames";
}

void change_threshold(TuiApp& app, int direction) {
  // The sum is an int and is clamped before it is narrowed, so 255 + 1 stays 255 and 0 - 1 stays
  // 0.
  app.tweak_threshold = static_cast<uint8_t>(std::clamp(app.tweak_threshold + direction, 0, 255));
  // Compared by value, so stepping away from the configured threshold and back reads "default"
  // again.
  const bool is_default = app.tweak_threshold == app.config.threshold;
  app.status = "preview threshold set to " + std::to_string(app.tweak_threshold) + " (" +
               (is_default ? "default" : "custom") + ")";
}

void change_preview_frame(TuiApp& app, int direction) {
  const std::size_t count = app.animation_frames.size();
  // Must come before the remainders below, which would divide by zero without frames.
  if (count == 0) {
    app.status = "import at least one animation frame first";
    return;
  }
  // The frame wraps both ways: one step back from the first is the last.
  const std::size_t current = app.preview_frame % count;
  // The count is added before 1 is taken off because the index is unsigned: with 5 frames, back
  // from 0 is (0 + 5 - 1) % 5 = 4.
  app.preview_frame = direction > 0 ? (current + 1) % count : (current + count - 1) % count;
  app.status =
      "preview frame " + std::to_string(app.preview_frame + 1) + "/" + std::to_string(count);
}

void change_export_count(TuiApp& app, int direction) {
  // Stops at both ends: 1 - 1 goes back to 1, and 120 + 1 to 120.
  app.export_count = static_cast<uint16_t>(std::clamp(app.export_count + direction, 1, 120));
  app.status = "test-image export frame count set to " + std::to_string(app.export_count);
}

// Up and Down on the focused control. The toggle ignores the direction, so either key flips it.
// The frame and export counters answer only for animated kinds, and controls without a value do
// nothing.
void adjust_focused_control(TuiApp& app, int direction) {
  const bool animated = is_animated(app.workflow_kind);
  switch (app.tweak_focus) {
    case TweakControl::GrayToggle:
      toggle_grayscale(app);
      break;
    case TweakControl::Threshold:
      change_threshold(app, direction);
      break;
    case TweakControl::Frames:
      if (animated) change_preview_frame(app, direction);
      break;
    case TweakControl::ExportTest:
      if (animated) change_export_count(app, direction);
      break;
    default:
      break;
  }
}

// Enter on the focused control. Controls without an action of their own, such as the threshold,
// the frames and Continue, go to the default and advance the preview or the workflow.
Status activate_focused_control(TuiApp& app) {
  switch (app.tweak_focus) {
    case TweakControl::GrayToggle:
      toggle_grayscale(app);
      return {};
    case TweakControl::GrayOptions:
      open_editor(app);
      return {};
    case TweakControl::ExportTest:
      return export_test_images(app);
    default:
      return step_preview(app, app.workflow_kind);
  }
}

Status handle_tweak_key(TuiApp& app, const KeyEvent& key) {
  // While an animation is being created every key is dropped here, cancel included.
  if (app.create_animation_task.busy()) return {};
  // Checked before the tweak keys, so q or Esc in the editor ends the edit and not the whole
  // workflow.
  if (app.grayscale_knob != kEditorClosed) {
    handle_editor_key(app, key);
    return {};
  }
  const auto controls = tweak_controls(app.workflow_kind);
  // The controls depend on the kind, so a focus that this kind doesn't have falls back to Continue
  // before the key acts on it.
  if (std::find(controls.begin(), controls.end(), app.tweak_focus) == controls.end()) {
    app.tweak_focus = TweakControl::Continue;
  }
  if (is_enter(key)) return activate_focused_control(app);
  if (is_left(key)) {
    step_tweak_focus(app, app.workflow_kind, -1);
  } else if (is_right(key)) {
    step_tweak_focus(app, app.workflow_kind, +1);
  } else if (is_up(key)) {
    adjust_focused_control(app, +1);
  } else if (is_down(key)) {
    adjust_focused_control(app, -1);
  } else if (is_cancel(key)) {
    return cancel_workflow(app);
  }
  return {};
}

// ---- Pop-up steps ----------------------------------------------------------------------

void return_to_tweak(TuiApp& app, HomeWorkflowKind kind) {
  app.workflow_step = HomeWorkflowStep::Tweak;
  app.workflow_kind = kind;
}

// Back from the animation pop-up to the frames of the draft, in the state the
// workflow had before: frames dropped into it are taken as media, and the
// Glyphs list picks frames.
void return_to_frames(TuiApp& app, HomeWorkflowKind kind) {
  return_to_tweak(app, kind);
  app.animation_setup.state = AnimationSetupState::ImportingFrames{};
  app.selecting_frames = true;
}

// The animated kind of the animation type held in the kind byte (0 standard,
// 1 grid) while the animation pop-up is open.
HomeWorkflowKind animated_kind(HomeWorkflowKind held) {
  // Setting the bit of value 2 turns 0 into 2 and 1 into 3, so the cast relies on the animated
  // kinds having those values. A byte that already has the bit is unchanged.
  return static_cast<HomeWorkflowKind>(static_cast<uint8_t>(held) | 2);
}

Status handle_grid_step_key(TuiApp& app, const KeyEvent& key) {
  // Without a draft there is nothing to configure, so this key only leads back to the tweak step.
  if (!app.grid_config) {
    return_to_tweak(app, HomeWorkflowKind::GridGlyph);
    return {};
  }
  // The handler gets the app as well as the draft and may clear the app's draft, so it edits a
  // copy that outlives that.
  GridConfigDraft draft = *app.grid_config;
  Status handled = handle_grid_config_key(app, draft, key);
  // Stored only if the app still holds a draft; otherwise a pop-up closed by this key would come
  // back. It happens before the status is returned, so edits survive a failed key too.
  if (app.grid_config) app.grid_config = std::move(draft);
  return handled;
}

Status handle_animation_step_key(TuiApp& app, const KeyEvent& key) {
  // This points into the state variant, which the handler may replace, so it isn't used after the
  // call.
  const auto* configure = std::get_if<AnimationSetupState::Configure>(&app.animation_setup.state);
  if (configure == nullptr) {
    return_to_frames(app, animated_kind(app.workflow_kind));
    return {};
  }
  Status handled = handle_animation_config_key(app, configure->setup, key);
  // A state of None while the step is unchanged means the pop-up closed without leading elsewhere,
  // so the workflow returns to its frames. If the handler changed the step, that step stands.
  if (app.workflow_step == HomeWorkflowStep::AnimationConfiguration &&
      std::holds_alternative<AnimationSetupState::None>(app.animation_setup.state)) {
    return_to_frames(app, animated_kind(app.workflow_kind));
  }
  return handled;
}

}  // namespace

// The step is read once per key, so a key that moves the workflow on isn't handled again by the
// step it leads to.
Status handle_home_workflow_key(TuiApp& app, const KeyEvent& key) {
  switch (app.workflow_step) {
    case HomeWorkflowStep::None:
      return {};
    case HomeWorkflowStep::Import:
      return handle_import_key(app, key);
    case HomeWorkflowStep::Tweak:
      return handle_tweak_key(app, key);
    case HomeWorkflowStep::GridConfiguration:
      return handle_grid_step_key(app, key);
    case HomeWorkflowStep::AnimationConfiguration:
      break;
  }
  return handle_animation_step_key(app, key);
}

}  // namespace tallowick

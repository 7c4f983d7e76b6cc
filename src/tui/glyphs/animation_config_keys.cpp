// The keys of the animation configuration pop-up: moving between the knobs,
// editing the frame rate and the grid values, creating and cancelling.
#include "tui/glyphs/config_keys.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "tui/jobs/animation.h"
#include "tui/jobs/workflow_resets.h"

namespace tallowick {
namespace {

using term::Key;

constexpr uint8_t kMaxFps = 30;

// A standard animation has only the frame rate and Create; a grid animation
// walks through every knob in order.
void move_left(AnimationSetup& setup) {
  switch (setup.field) {
    case AnimationKnob::Fps:
      return;
    case AnimationKnob::Create:
      setup.field = setup.animation_type == AnimationType::Grid ? AnimationKnob::VerticalBleed
                                                                : AnimationKnob::Fps;
      return;
    default:
      setup.field = static_cast<AnimationKnob>(static_cast<int>(setup.field) - 1);
  }
}

void move_right(AnimationSetup& setup) {
  switch (setup.field) {
    case AnimationKnob::Create:
      return;
    case AnimationKnob::Fps:
      setup.field =
          setup.animation_type == AnimationType::Grid ? AnimationKnob::Rows : AnimationKnob::Create;
      return;
    default:
      setup.field = static_cast<AnimationKnob>(static_cast<int>(setup.field) + 1);
  }
}

uint32_t raised(uint32_t value) {
  return value == std::numeric_limits<uint32_t>::max() ? value : value + 1;
}

void raise_value(AnimationSetup& setup) {
  switch (setup.field) {
    case AnimationKnob::Fps:
      setup.fps = static_cast<uint8_t>(std::min<int>(setup.fps + 1, kMaxFps));
      break;
    case AnimationKnob::Rows:
      setup.rows = raised(setup.rows);
      break;
    case AnimationKnob::Cols:
      setup.cols = raised(setup.cols);
      break;
    case AnimationKnob::HorizontalBleed:
      setup.horizontal_bleed = next_bleed_level(setup.horizontal_bleed);
      break;
    case AnimationKnob::VerticalBleed:
      setup.vertical_bleed = next_bleed_level(setup.vertical_bleed);
      break;
    case AnimationKnob::Create:
      break;
  }
}

void lower_value(AnimationSetup& setup) {
  switch (setup.field) {
    case AnimationKnob::Fps:
      setup.fps = static_cast<uint8_t>(std::clamp<int>(setup.fps - 1, 1, kMaxFps));
      break;
    case AnimationKnob::Rows:
      setup.rows = setup.rows <= 1 ? 1 : setup.rows - 1;
      break;
    case AnimationKnob::Cols:
      setup.cols = setup.cols <= 1 ? 1 : setup.cols - 1;
      break;
    case AnimationKnob::HorizontalBleed:
      setup.horizontal_bleed = previous_bleed_level(setup.horizontal_bleed);
      break;
    case AnimationKnob::VerticalBleed:
      setup.vertical_bleed = previous_bleed_level(setup.vertical_bleed);
      break;
    case AnimationKnob::Create:
      break;
  }
}

}  // namespace

Status handle_animation_config_key(TuiApp& app, AnimationSetup setup, const term::KeyEvent& key) {
  // One creation at a time: while it runs the pop-up shows its last values
  // and takes no key.
  if (app.create_animation_task.busy()) return {};

  const term::KeyCode code = key.code;
  if (code.key == Key::Enter) return start_create_animation_task(app, std::move(setup));
  if (code.key == Key::Esc || code.is_char(U'q')) {
    app.animation_setup = AnimationSetupState{};
    // A Home creation workflow keeps its frames: they are in the images folder
    // already, the workflow goes back to them, and only its own cancel
    // discards them.
    if (app.workflow_step != HomeWorkflowStep::AnimationConfiguration) clear_animation_draft(app);
    app.status = "animation configuration canceled";
    return {};
  }
  if (code.key == Key::Left || code.is_char(U'h')) {
    move_left(setup);
  } else if (code.key == Key::Right || code.is_char(U'l')) {
    move_right(setup);
  } else if (code.key == Key::Up || code.is_char(U'k')) {
    raise_value(setup);
  } else if (code.key == Key::Down || code.is_char(U'j')) {
    lower_value(setup);
  }
  app.animation_setup.state = AnimationSetupState::Configure{std::move(setup)};
  return {};
}

}  // namespace tallowick

// The keys of the grid configuration pop-up: moving between the Rows, Cols,
// bleed and Create knobs, editing their values, and creating the grid.
#include "tui/glyphs/config_keys.h"

#include <cstdint>
#include <limits>
#include <string>

#include "project/manifest.h"
#include "tui/jobs/workflow_resets.h"
#include "tui/model/open_project.h"
#include "tui/model/placed_files.h"
#include "tui/model/reload.h"
#include "tui/model/selection_actions.h"
#include "tui/model/source_keys.h"
#include "tui/render/knob_rows.h"

namespace tallowick {
namespace {

using term::Key;

// The count knob or the bleed knob with focus; none on Create.
uint32_t* count_knob(GridConfigDraft& draft) {
  if (draft.knob == GridKnob::Rows) return &draft.rows;
  if (draft.knob == GridKnob::Cols) return &draft.cols;
  return nullptr;
}

BleedLevel* bleed_knob(GridConfigDraft& draft) {
  if (draft.knob == GridKnob::HorizontalBleed) return &draft.horizontal_bleed;
  if (draft.knob == GridKnob::VerticalBleed) return &draft.vertical_bleed;
  return nullptr;
}

uint32_t at_least_one(uint32_t value) { return value == 0 ? 1 : value; }

// Typing digits builds at most a two-digit count: a digit after a value of 10
// or more starts a new one.
uint32_t typed_count(uint32_t value, uint32_t digit) {
  return at_least_one((value < 10 ? value * 10 : 0) + digit);
}

BleedLevel typed_bleed(uint32_t digit) {
  if (digit == 0) return BleedLevel::Off;
  return digit == 1 ? BleedLevel::Weak : BleedLevel::Strong;
}

void move_focus(GridConfigDraft& draft, int step) {
  const int knob = static_cast<int>(draft.knob) + step;
  if (knob < static_cast<int>(GridKnob::Rows) || knob > static_cast<int>(GridKnob::Create)) return;
  draft.knob = static_cast<GridKnob>(knob);
}

void raise_value(GridConfigDraft& draft) {
  if (uint32_t* count = count_knob(draft)) {
    if (*count < std::numeric_limits<uint32_t>::max()) ++*count;
  } else if (BleedLevel* bleed = bleed_knob(draft)) {
    *bleed = next_bleed_level(*bleed);
  }
}

void lower_value(GridConfigDraft& draft) {
  if (uint32_t* count = count_knob(draft)) {
    *count = *count <= 1 ? 1 : *count - 1;
  } else if (BleedLevel* bleed = bleed_knob(draft)) {
    *bleed = previous_bleed_level(*bleed);
  }
}

void type_digit(GridConfigDraft& draft, uint32_t digit) {
  if (uint32_t* count = count_knob(draft)) {
    *count = typed_count(*count, digit);
  } else if (BleedLevel* bleed = bleed_knob(draft)) {
    *bleed = typed_bleed(digit);
  }
}

void erase_digit(GridConfigDraft& draft) {
  if (uint32_t* count = count_knob(draft)) {
    *count = *count / 10;
  } else if (BleedLevel* bleed = bleed_knob(draft)) {
    *bleed = BleedLevel::Weak;
  }
  draft.rows = at_least_one(draft.rows);
  draft.cols = at_least_one(draft.cols);
}

// Writes the composition and reloads; on a failure the pop-up stays open with
// its values so the user can try again or cancel.
Status create_grid(TuiApp& app, const GridConfigDraft& draft) {
  if (!project_still_opened(app)) return {};
  const CompositionDef composition{draft.rows, draft.cols, draft.horizontal_bleed,
                                   draft.vertical_bleed};
  TRY(write_composition(app.manifest_path, draft.key, composition));
  // A grid for a picture the workflow placed is the workflow's own record.
  note_own_composition(app, draft.key, composition);
  TRY(reload_glyphs(app));
  app.grid_config.reset();
  if (app.workflow_step != HomeWorkflowStep::None) reload_glyphs_with_status(app);
  app.status = "Created " + std::to_string(draft.rows) + "x" + std::to_string(draft.cols) +
               " grid for " + source_file_name(draft.key) +
               " (left/right bleed: " + std::string(bleed_level_label(draft.horizontal_bleed)) +
               ", top/bottom bleed: " + std::string(bleed_level_label(draft.vertical_bleed)) + ")";
  return {};
}

}  // namespace

BleedLevel next_bleed_level(BleedLevel level) {
  if (level == BleedLevel::Off) return BleedLevel::Weak;
  return level == BleedLevel::Weak ? BleedLevel::Strong : BleedLevel::Off;
}

BleedLevel previous_bleed_level(BleedLevel level) {
  if (level == BleedLevel::Off) return BleedLevel::Strong;
  return level == BleedLevel::Weak ? BleedLevel::Off : BleedLevel::Weak;
}

Status handle_grid_config_key(TuiApp& app, GridConfigDraft& draft, const term::KeyEvent& key) {
  const term::KeyCode code = key.code;
  if (code.key == Key::Left || code.is_char(U'h')) {
    move_focus(draft, -1);
  } else if (code.key == Key::Right || code.is_char(U'l')) {
    move_focus(draft, +1);
  } else if (code.key == Key::Up || code.is_char(U'k')) {
    raise_value(draft);
  } else if (code.key == Key::Down || code.is_char(U'j')) {
    lower_value(draft);
  } else if (code.is_char(U' ')) {
    if (BleedLevel* bleed = bleed_knob(draft)) *bleed = next_bleed_level(*bleed);
  } else if (code.key == Key::Char && code.value >= U'0' && code.value <= U'9') {
    type_digit(draft, code.value - U'0');
  } else if (code.key == Key::Backspace) {
    erase_digit(draft);
  } else if (code.key == Key::Enter) {
    if (draft.knob == GridKnob::Create) return create_grid(app, draft);
  } else if (code.key == Key::Esc || code.is_char(U'q')) {
    app.grid_config.reset();
    app.status = "grid configuration canceled";
  }
  return {};
}

}  // namespace tallowick

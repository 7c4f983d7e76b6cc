/*
 * Turns one key press on the glyph page into a change of focus, a move in the list, an edit or a
 * started job. handle_glyph_key offers the key to a chain of takers: the keypad step, an open grid
 * draft, a running animation setup, navigation_key and last action_key; the first that takes it
 * ends the chain. The handlers share no state but TuiApp, where glyphs_focus decides what the
 * arrows, Enter and Space mean and selected_row and preview_control say what they act on. Errors
 * travel back as Status, while refusals are written to app.status and count as success.
 */
#include "tui/glyphs/keys.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tui/glyphs/animation_popup_keys.h"
#include "tui/glyphs/config_keys.h"
#include "tui/jobs/install_task.h"
#include "tui/jobs/workflow_resets.h"
#include "tui/model/glyphs.h"
#include "tui/model/installed_fonts.h"
#include "tui/model/load.h"
#include "tui/model/open_project.h"
#include "tui/model/reload.h"
#include "tui/model/selection_actions.h"
#include "tui/model/selection_queries.h"
#include "tui/model/source_keys.h"

namespace tallowick {
namespace {

using term::Key;
using term::KeyEvent;

bool is(const KeyEvent& key, Key code) { return key.code.key == code; }
bool is_char(const KeyEvent& key, char32_t c) { return key.code.is_char(c); }

// The letters h, j, k and l stand in for the arrows. navigation_key takes them whatever has the
// focus, so an action bound to one of them in action_key would not be reached.
bool is_left(const KeyEvent& key) { return is(key, Key::Left) || is_char(key, U'h'); }
bool is_right(const KeyEvent& key) { return is(key, Key::Right) || is_char(key, U'l'); }
bool is_up(const KeyEvent& key) { return is(key, Key::Up) || is_char(key, U'k'); }
bool is_down(const KeyEvent& key) { return is(key, Key::Down) || is_char(key, U'j'); }

// The keypad's plus and minus, told apart from the main keyboard's by the
// keypad flag: the application keypad and the keyboard protocol both set it
// (arriving as "+" and "-", or as "k" and "m", the application keypad's own
// final bytes). In numeric mode the keypad sends plain "+" and "-", which the
// action keys take.
std::optional<int16_t> keypad_step(const KeyEvent& key) {
  if (!key.state.contains(term::key_state::keypad)) return std::nullopt;
  // The "k" here is also the letter for Up, which is why handle_glyph_key asks for the keypad step
  // before it looks at navigation.
  if (is_char(key, U'+') || is_char(key, U'k')) return int16_t{1};
  if (is_char(key, U'-') || is_char(key, U'm')) return int16_t{-1};
  return std::nullopt;
}

// The preview controls the selection offers, in their order.
struct ControlFlags {
  bool threshold = false;
  bool fps = false;
  bool invert = false;
  std::vector<PreviewControl> list() const { return preview_controls(threshold, fps, invert); }
};

// Threshold and invert need a selection with targets, while the frame rate needs an animation row.
// The values are given in the field order of ControlFlags.
ControlFlags available_controls(const TuiApp& app) {
  const bool targets = selection_has_targets(app);
  return {targets, selected_row_is_animation(app), targets};
}

// False also when no row is selected.
bool selected_row_is_tile(const TuiApp& app) {
  const std::optional<GlyphRow> row = selected_glyph_row(app);
  return row && std::holds_alternative<GlyphRow::Tile>(row->row);
}

// ---- List and preview ---------------------------------------------------------------

// Enter or Space while a source for a new grid is being chosen.
Status select_grid_source(TuiApp& app) {
  // A tile is refused before its key is looked up, and the choosing mode stays on so that another
  // row can be picked.
  if (selected_row_is_tile(app)) {
    app.status = "Select a standalone glyph or composition parent (children cannot be selected)";
    return {};
  }
  std::optional<std::string> key = selected_source_key(app);
  if (!key) return {};
  // A source that already has a grid is copied, so the new grid never
  // replaces the one it has.
  if (app.config.compositions.contains(*key)) key = TRY(duplicate_selected_source(app, *key));
  // A new draft starts as a 2x2 grid with the focus on Rows. Once it is set, handle_glyph_key
  // passes keys to the pop-up instead of the list.
  app.grid_config = GridConfigDraft{*key, 2, 2, BleedLevel::Weak, BleedLevel::Off, GridKnob::Rows};
  // The mode ends only after the draft exists; a failed copy above returns earlier and leaves the
  // user still choosing.
  app.selecting_for_grid = false;
  app.status = "Configure grid: use arrows to change rows/cols, Right to Create";
  return {};
}

// Enter and Space share this path from the list and from the preview controls other than Invert,
// so a grid source can be chosen from either.
Status activate_list(TuiApp& app) {
  if (app.selecting_for_grid) return select_grid_source(app);
  activate_selected_row(app);
  return {};
}

// Left or Right on the list: into the preview controls.
void enter_controls(TuiApp& app, int16_t direction) {
  // Tiles are turned away here because their threshold is set on the grid parent.
  if (selected_row_is_tile(app)) {
    app.status = "grid tile thresholds are disabled; edit the grid parent instead";
    return;
  }
  const ControlFlags flags = available_controls(app);
  if (!flags.list().empty()) {
    app.glyphs_focus = GlyphsFocus::Preview;
    // The same flags gave a list that was not empty, so a first control is found and the focus
    // does not land on one the selection lacks.
    if (auto first = first_preview_control(flags.threshold, flags.fps, flags.invert)) {
      app.preview_control = *first;
    }
    return;
  }
  // With no controls to enter, Left and Right step the threshold by -1 or +1 instead, provided no
  // manifest is active.
  if (!app.active_manifest) adjust_selection_threshold(app, direction);
}

// With Threshold and Invert on offer, Left goes from Invert to Threshold and then back to the
// list. A current control that is no longer offered leads to the list as well.
void previous_control(TuiApp& app) {
  const std::vector<PreviewControl> controls = available_controls(app).list();
  auto it = std::find(controls.begin(), controls.end(), app.preview_control);
  if (it == controls.end() || it == controls.begin()) {
    app.glyphs_focus = GlyphsFocus::List;
    return;
  }
  app.preview_control = *std::prev(it);
}

// Stops at the last control instead of wrapping round. A current control that the selection does
// not offer is replaced by the first one.
void next_control(TuiApp& app) {
  const std::vector<PreviewControl> controls = available_controls(app).list();
  if (controls.empty()) return;
  auto it = std::find(controls.begin(), controls.end(), app.preview_control);
  if (it == controls.end()) {
    app.preview_control = controls.front();
  } else if (std::next(it) != controls.end()) {
    app.preview_control = *std::next(it);
  }
}

// Up (+1) or Down (-1) on the focused preview control.
void change_control(TuiApp& app, int direction) {
  // The new value is computed from the current one: from the manifest on disk.
  if (!catch_up_before_edit(app)) return;
  switch (app.preview_control) {
    case PreviewControl::Threshold:
      if (const std::optional<uint8_t> v = selection_threshold(app)) {
        // The sum is an int, so 255 + 1 is 256 and is clamped to 255; done in uint8_t it would
        // wrap to 0.
        save_threshold_override(app, static_cast<uint8_t>(std::clamp(*v + direction, 0, 255)));
      }
      return;
    case PreviewControl::Fps:
      if (const std::optional<uint8_t> f = selected_animation_fps(app)) {
        // The frame rate is kept between 1 and 30, so Down at 1 saves 1 again.
        update_animation_fps(app, static_cast<uint8_t>(std::clamp(*f + direction, 1, 30)));
      }
      return;
    case PreviewControl::Invert:
      // The direction plays no part here: Up and Down both do what Enter does on this control.
      save_invert_override(app);
      return;
  }
}

void move_up(TuiApp& app) {
  // The top row leads out of the list to the install button. The test also guards the decrement
  // below, since selected_row is unsigned and would wrap at 0.
  if (app.selected_row == 0) {
    app.glyphs_focus = GlyphsFocus::InstallButton;
    return;
  }
  --app.selected_row;
  clamp_glyph_selection(app);
}

void move_down(TuiApp& app) {
  const std::size_t rows = build_glyph_rows(app).size();
  // An empty list returns first because rows - 1 would wrap to a huge number. With 5 rows, Down on
  // index 4 gives min(5, 4) and stays there.
  if (rows == 0) return;
  app.selected_row = std::min(app.selected_row + 1, rows - 1);
  clamp_glyph_selection(app);
}

// Each press undoes one thing, with a pending choice ahead of the focus: Esc in the preview while
// choosing a grid source cancels the choice and leaves the focus where it is. The page quits when
// there is neither a choice to cancel nor a preview to leave.
void escape(TuiApp& app) {
  if (app.selecting_for_grid) {
    app.selecting_for_grid = false;
    app.status = "grid selection canceled";
  } else if (app.selecting_frames) {
    app.selecting_frames = false;
    app.animation_setup = AnimationSetupState{};
    clear_animation_draft(app);
    app.status = "animation selection canceled";
  } else if (app.glyphs_focus == GlyphsFocus::Preview) {
    app.glyphs_focus = GlyphsFocus::List;
  } else {
    app.quit = true;
  }
}

// The keys of the table of focus and direction; false when the key is none of them.
bool navigation_key(TuiApp& app, const KeyEvent& key, Status& result) {
  const bool enter = is(key, Key::Enter);
  const bool space = is_char(key, U' ');
  if (is(key, Key::Esc)) {
    escape(app);
    return true;
  }
  // Keys outside this set go on to action_key. Those inside it are used up even where the focused
  // part has no use for them, such as Space on the tabs.
  if (!enter && !space && !is_left(key) && !is_right(key) && !is_up(key) && !is_down(key)) {
    return false;
  }
  switch (app.glyphs_focus) {
    case GlyphsFocus::PanelTabs:
      if (enter) {
        // Left and Right move only the cursor; the page changes when Enter copies the cursor to
        // the view.
        app.view = app.tab_cursor;
        if (app.view == View::Welcome) app.welcome_focus = WelcomeFocus::PanelTabs;
      } else if (is_left(key)) {
        app.tab_cursor = View::Welcome;
      } else if (is_right(key)) {
        app.tab_cursor = View::Glyphs;
      } else if (is_down(key)) {
        app.glyphs_focus = GlyphsFocus::InstallButton;
      }
      return true;
    case GlyphsFocus::InstallButton:
      if (enter || space) {
        app.view = View::Welcome;
        app.welcome_focus = WelcomeFocus::InstallButton;
        app.editing = false;
        // The view is switched before the start, so a failed start also leaves the user on the
        // Welcome page, with the error handed back through result.
        result = start_font_install_task(app);
      } else if (is_up(key)) {
        app.glyphs_focus = GlyphsFocus::PanelTabs;
        // The cursor starts on the page being shown, so Enter straight after Up does not change
        // pages.
        app.tab_cursor = app.view;
      } else if (is_down(key)) {
        app.glyphs_focus = GlyphsFocus::List;
      }
      return true;
    case GlyphsFocus::List:
      if (enter || space) {
        result = activate_list(app);
      } else if (is_left(key) || is_right(key)) {
        enter_controls(app, is_left(key) ? -1 : 1);
      } else if (is_up(key)) {
        move_up(app);
      } else {
        move_down(app);
      }
      return true;
    case GlyphsFocus::Preview:
      if (enter || space) {
        // Enter and Space act on Invert itself; on the other controls they activate the selected
        // row, as they do in the list.
        if (app.preview_control == PreviewControl::Invert) {
          save_invert_override(app);
        } else {
          result = activate_list(app);
        }
      } else if (is_left(key)) {
        previous_control(app);
      } else if (is_right(key)) {
        next_control(app);
      } else {
        change_control(app, is_up(key) ? 1 : -1);
      }
      return true;
  }
  return true;
}

// ---- Action keys ------------------------------------------------------------------------

Status delete_selected_animation(TuiApp& app) {
  // Animation and frame rows carry the index of their animation. For other rows the source key is
  // searched for among the frames of the animations.
  const std::optional<GlyphRow> row = selected_glyph_row(app);
  std::optional<std::string> name;
  std::optional<std::size_t> index;
  if (row) {
    if (const auto* animation = std::get_if<GlyphRow::Animation>(&row->row)) {
      index = animation->animation;
    } else if (const auto* frame = std::get_if<GlyphRow::Frame>(&row->row)) {
      index = frame->animation;
    }
  }
  if (index) {
    // A row can hold an index the current config no longer has; nothing is deleted then.
    if (*index >= app.config.animations.size()) return {};
    name = app.config.animations[*index].name;
  } else {
    const std::optional<std::string> key = selected_source_key(app);
    if (!key) {
      app.status = "no glyph selected";
      return {};
    }
    // When several animations use the source, the first one in config order is the one deleted.
    for (const AnimationDef& animation : app.config.animations) {
      if (std::find(animation.frames.begin(), animation.frames.end(), *key) !=
          animation.frames.end()) {
        name = animation.name;
        break;
      }
    }
    if (!name) {
      app.status = "no animation linked to selected glyph";
      return {};
    }
  }
  if (!project_still_opened(app)) return {};
  // The name is a copy of its own, so it still holds for the message after the reload has replaced
  // the config.
  const bool removed = TRY(remove_animation_entry(app.manifest_path, *name));
  if (!removed) return {};
  TRY(reload_glyphs(app));
  TRY(scan_installed_fonts(app));
  app.status = "deleted animation `" + *name + "`";
  return {};
}

Status rescan(TuiApp& app) {
  // The scan is refused while the install task is busy, before anything is read.
  if (app.install_task.busy()) {
    app.status = "a background task is in progress; wait before rescanning";
    return {};
  }
  TRY(scan_installed_fonts(app));
  load_codepoint_usage(app);
  if (app.active_manifest) TRY(reload_glyphs(app));
  return {};
}

// PageUp and PageDown: ten steps, stopping at 0 and 255.
void page_threshold(TuiApp& app, int direction) {
  if (!catch_up_before_edit(app)) return;
  if (const std::optional<uint8_t> v = selection_threshold(app)) {
    // From 250, PageUp computes 260 and saves 255; from 4, PageDown computes -6 and saves 0.
    save_threshold_override(app, static_cast<uint8_t>(std::clamp(*v + 10 * direction, 0, 255)));
  }
}

// Case matters: c creates a composition and C removes one, r drops a threshold override and R
// rescans. A key without a branch is ignored and returns success.
Status action_key(TuiApp& app, const KeyEvent& key) {
  if (is(key, Key::PageUp)) {
    page_threshold(app, 1);
  } else if (is(key, Key::PageDown)) {
    page_threshold(app, -1);
  } else if (is_char(key, U'+') || is_char(key, U'=')) {
    adjust_selection_threshold(app, 1);
  } else if (is_char(key, U'-')) {
    adjust_selection_threshold(app, -1);
  } else if (is_char(key, U'c')) {
    return create_composition(app);
  } else if (is_char(key, U'C')) {
    return remove_composition(app);
  } else if (is_char(key, U'r')) {
    remove_threshold_override(app);
  } else if (is_char(key, U'D')) {
    return delete_selected_animation(app);
  } else if (is_char(key, U'R')) {
    return rescan(app);
  } else if (is_char(key, U'i')) {
    return start_font_install_task(app);
  } else if (is_char(key, U'q')) {
    app.quit = true;
  }
  return {};
}

}  // namespace

Status handle_glyph_key(TuiApp& app, const KeyEvent& key) {
  // The focus is settled first because the branches below rely on it.
  settle_glyphs_focus(app);

  if (const std::optional<int16_t> step = keypad_step(key)) {
    // While the create-animation job runs it reads, edits and saves the
    // manifest: an edit made meanwhile would be lost.
    if (!app.create_animation_task.busy()) adjust_selection_threshold(app, *step);
    return {};
  }

  if (app.grid_config) {
    // The handler works on a copy because Esc or a created grid resets app.grid_config while the
    // draft is still in use, for example for the status text.
    GridConfigDraft draft = *app.grid_config;
    Status result = handle_grid_config_key(app, draft, key);
    // The copy goes back only if the pop-up is still open; storing it regardless would reopen a
    // pop-up that was just closed. After a failed creation this keeps the edited values.
    if (app.grid_config) app.grid_config = std::move(draft);
    return result;
  }

  if (!std::holds_alternative<AnimationSetupState::None>(app.animation_setup.state)) {
    return handle_animation_setup_key(app, key);
  }

  Status result;
  // True means the key was used, with result holding any error; only unused keys reach the
  // actions.
  if (navigation_key(app, key, result)) return result;
  return action_key(app, key);
}

// This order is also the one in which Left and Right walk through the controls.
std::vector<PreviewControl> preview_controls(bool threshold, bool fps, bool invert) {
  std::vector<PreviewControl> controls;
  if (threshold) controls.push_back(PreviewControl::Threshold);
  if (fps) controls.push_back(PreviewControl::Fps);
  if (invert) controls.push_back(PreviewControl::Invert);
  return controls;
}

// Taken from preview_controls so the two cannot disagree: without a threshold but with fps and
// invert, it gives Fps.
std::optional<PreviewControl> first_preview_control(bool threshold, bool fps, bool invert) {
  std::vector<PreviewControl> controls = preview_controls(threshold, fps, invert);
  if (controls.empty()) return std::nullopt;
  return controls.front();
}

}  // namespace tallowick

// The keys of the Home page. One key goes to the first mode that applies: the
// delete confirmation, an open creation workflow, a project rename, a running
// project switch, and else the page's own keys by focus.
#include "tui/home/keys.h"

#include <string>

#include "base/text.h"
#include "install/installed_fonts.h"
#include "tui/app/debug.h"
#include "tui/home/font_keys.h"
#include "tui/home/projects.h"
#include "tui/home/uninstall_task.h"
#include "tui/jobs/install_task.h"
#include "tui/model/installed_fonts.h"
#include "tui/model/load.h"
#include "tui/model/project_containment.h"
#include "tui/model/reload.h"
#include "tui/workflow/creation.h"

namespace tallowick {
namespace {

using term::Key;

// The character of a character key, else none.
std::optional<char32_t> key_char(const term::KeyEvent& key) {
  // An empty result equals no character, so callers can write tests such as `c == U'y'` without
  // first asking whether the key was a character key.
  if (key.code.key != Key::Char) return std::nullopt;
  return static_cast<char32_t>(key.code.value);
}

// Characters a project name may be typed with.
bool is_name_character(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
         c == U'-' || c == U'.' || c == U'_';
}

// The direction a key moves the focus in, with 'h', 'j', 'k' and 'l' as the
// arrows; none for other keys.
enum class Move { Left, Right, Up, Down };
// The letters match in lower case only. handle_normal_key asks for a move only while no text is
// being edited, so 'h', 'j', 'k' and 'l' can still be typed into a project name.
std::optional<Move> key_move(const term::KeyEvent& key) {
  switch (key.code.key) {
    case Key::Left:
      return Move::Left;
    case Key::Right:
      return Move::Right;
    case Key::Up:
      return Move::Up;
    case Key::Down:
      return Move::Down;
    case Key::Char:
      switch (key.code.value) {
        case U'h':
          return Move::Left;
        case U'l':
          return Move::Right;
        case U'k':
          return Move::Up;
        case U'j':
          return Move::Down;
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

// ---- Delete confirmation --------------------------------------------------------

void cancel_deletion(TuiApp& app) {
  app.delete_confirm_selection.reset();
  app.status = "project deletion canceled";
}

// delete_confirm_selection is both the sign that the dialog is open and the choice in it: 0 keeps
// the project, 1 deletes it. request_delete_project opens it at 0, so Enter pressed straight away
// cancels.
Status handle_delete_confirm_key(TuiApp& app, const term::KeyEvent& key) {
  const std::optional<char32_t> c = key_char(key);
  if (key.code.key == Key::Enter || c == U'y') {
    if (app.delete_confirm_selection == 1) {
      // delete_open_project decides itself whether the dialog closes. When a build holds the
      // project it returns success with the selection still set, so the dialog stays and the next
      // Enter tries again. A returned failure leaves here before the exit trace.
      TRY(delete_open_project(app));
    } else {
      cancel_deletion(app);
    }
  } else if (key.code.key == Key::Left || c == U'h') {
    // Changing the choice also clears the status, which may still hold the text of a delete just
    // refused.
    app.delete_confirm_selection = 0;
    app.status.reset();
  } else if (key.code.key == Key::Right || c == U'l') {
    app.delete_confirm_selection = 1;
    app.status.reset();
  } else if (key.code.key == Key::Esc || c == U'n' || c == U'q') {
    cancel_deletion(app);
  }
  trace_state("welcome.delete_confirm.exit", app);
  return {};
}

// ---- Rename ------------------------------------------------------------------------

Status handle_rename_key(TuiApp& app, const term::KeyEvent& key) {
  switch (key.code.key) {
    case Key::Backspace:
    case Key::Delete:
    case Key::Left:
    case Key::Right:
    case Key::Home:
    case Key::End:
      // The field is present here because handle_welcome_key comes to this mode only while
      // `renaming` is set.
      app.renaming->handle_key(key);
      return {};
    case Key::Char:
      // This filter works on single characters and does not make the whole name valid: ".." passes
      // it, and is refused later by is_single_folder_name in finish_project_rename.
      if (is_name_character(static_cast<char32_t>(key.code.value))) app.renaming->handle_key(key);
      return {};
    case Key::Enter:
      // finish_project_rename clears `renaming` and `rename_target` before its checks, so Enter
      // ends this mode even when the new name is refused.
      return finish_project_rename(app);
    case Key::Esc:
      // Both fields go together; while `renaming` stayed set, handle_welcome_key would keep
      // sending keys here.
      app.renaming.reset();
      app.rename_target.reset();
      app.status = "rename canceled";
      return {};
    default:
      return {};
  }
}

// ---- Normal keys ---------------------------------------------------------------------

// What a handled key asks of the exit trace.
enum class Outcome { Handled, Quiet };

// Left and Right move only the highlight, tab_cursor; the page shown, `view`, changes when
// handle_enter copies the cursor into it.
void move_from_tabs(TuiApp& app, Move move) {
  switch (move) {
    case Move::Left:
      app.tab_cursor = View::Welcome;
      break;
    case Move::Right:
      app.tab_cursor = View::Glyphs;
      break;
    case Move::Up:
      break;
    case Move::Down:
      if (!app.projects.empty()) {
        // Entering the list from above starts at its first row; move_from_create_input, which
        // comes from below, starts at the last.
        app.selected_project = 0;
        app.welcome_focus = WelcomeFocus::ProjectList;
      } else {
        app.welcome_focus = WelcomeFocus::VerbosePathsToggle;
      }
      break;
  }
}

void focus_tabs(TuiApp& app) {
  // The highlight starts on the page being shown, so Enter straight after arriving keeps that
  // page.
  app.tab_cursor = app.view;
  app.welcome_focus = WelcomeFocus::PanelTabs;
}

// The first installed font's row when there are installed fonts; else nothing.
void focus_installed_fonts_if_any(TuiApp& app) {
  // With no installed fonts the focus stays where it was, so these moves do not put it on an empty
  // list.
  if (!app.installed_fonts.empty()) focus_first_installed_font(app);
}

void focus_create_buttons(TuiApp& app, HomeWorkflowKind kind) {
  // picker_kind is both the highlighted button and the workflow Enter starts, so it is set along
  // with the focus; otherwise the choice of an earlier visit would still stand.
  app.picker_kind = kind;
  app.welcome_focus = WelcomeFocus::HomeCreateButtons;
}

void move_from_verbose_toggle(TuiApp& app, Move move) {
  const bool open = app.active_manifest.has_value();
  switch (move) {
    case Move::Left:
      if (!app.projects.empty()) {
        app.selected_project = 0;
        app.welcome_focus = WelcomeFocus::ProjectList;
      } else {
        app.welcome_focus = WelcomeFocus::CreateInput;
      }
      break;
    case Move::Right:
      break;
    case Move::Up:
      focus_tabs(app);
      break;
    case Move::Down:
      // The first control that applies, from the top: the install button needs an open project,
      // the list needs a row. Unlike Left, this way into the list keeps selected_project as it
      // was.
      app.welcome_focus = open                    ? WelcomeFocus::InstallButton
                          : !app.projects.empty() ? WelcomeFocus::ProjectList
                                                  : WelcomeFocus::CreateInput;
      break;
  }
}

void move_from_project_list(TuiApp& app, Move move) {
  switch (move) {
    case Move::Left:
      break;
    case Move::Right:
      if (app.active_manifest) app.welcome_focus = WelcomeFocus::InstallButton;
      break;
    case Move::Up:
      if (app.selected_project > 0) {
        --app.selected_project;
      } else {
        focus_tabs(app);
      }
      break;
    case Move::Down:
      // Adding 1 to the index, rather than taking 1 from the size, keeps an empty list right: 0 +
      // 1 < 0 is false and the focus goes to the input, where an unsigned 0 - 1 would wrap. With
      // three projects, row 1 moves to row 2, and row 2 leaves the list.
      if (app.selected_project + 1 < app.projects.size()) {
        ++app.selected_project;
      } else {
        app.welcome_focus = WelcomeFocus::CreateInput;
      }
      break;
  }
}

void move_from_create_input(TuiApp& app, Move move) {
  switch (move) {
    case Move::Left:
      break;
    case Move::Right:
      if (app.active_manifest) {
        // The way in is the bottom left button; Left from either button of the left column comes
        // back to the input.
        focus_create_buttons(app, HomeWorkflowKind::AnimatedGlyph);
      } else {
        app.welcome_focus = WelcomeFocus::VerbosePathsToggle;
      }
      break;
    case Move::Up:
      if (!app.projects.empty()) {
        // The check for an empty list above keeps this subtraction from wrapping; with three
        // projects it gives row 2.
        app.selected_project = app.projects.size() - 1;
        app.welcome_focus = WelcomeFocus::ProjectList;
      } else {
        app.welcome_focus = WelcomeFocus::VerbosePathsToggle;
      }
      break;
    case Move::Down:
      focus_installed_fonts_if_any(app);
      break;
  }
}

// The four creation buttons, two by two: Glyph top left, GridGlyph top right,
// AnimatedGlyph bottom left, AnimatedGridGlyph bottom right.
void move_from_create_buttons(TuiApp& app, Move move) {
  using enum HomeWorkflowKind;
  // The kind is split into a column and a row, and each move changes one of them or leaves the
  // grid. From AnimatedGridGlyph, both flags are false: Left picks AnimatedGlyph, and a second
  // Left, now in the left column, goes to the input.
  const HomeWorkflowKind kind = app.picker_kind;
  const bool left_column = kind == Glyph || kind == AnimatedGlyph;
  const bool top_row = kind == Glyph || kind == GridGlyph;
  switch (move) {
    case Move::Left:
      if (left_column) {
        app.welcome_focus = WelcomeFocus::CreateInput;
      } else {
        app.picker_kind = top_row ? Glyph : AnimatedGlyph;
      }
      break;
    case Move::Right:
      // In the right column this sets the kind it already has, so Right stops at the edge.
      app.picker_kind = top_row ? GridGlyph : AnimatedGridGlyph;
      break;
    case Move::Up:
      if (top_row) {
        // Each column leads up to its own button, and Down from that button, with a project open,
        // returns to the top of the same column.
        app.welcome_focus =
            left_column ? WelcomeFocus::InstallButton : WelcomeFocus::DeleteProjectButton;
      } else {
        app.picker_kind = left_column ? Glyph : GridGlyph;
      }
      break;
    case Move::Down:
      if (top_row) {
        app.picker_kind = left_column ? AnimatedGlyph : AnimatedGridGlyph;
      } else {
        focus_installed_fonts_if_any(app);
      }
      break;
  }
}

void move_from_install_button(TuiApp& app, Move move) {
  const bool open = app.active_manifest.has_value();
  switch (move) {
    case Move::Left:
      app.welcome_focus = WelcomeFocus::CreateInput;
      break;
    case Move::Right:
      if (!open) {
        app.welcome_focus = WelcomeFocus::CreateInput;
      } else if (active_project_is_nested(app)) {
        app.welcome_focus = WelcomeFocus::DeleteProjectButton;
      }
      break;
    case Move::Up:
      app.welcome_focus = WelcomeFocus::VerbosePathsToggle;
      break;
    case Move::Down:
      if (open) {
        focus_create_buttons(app, HomeWorkflowKind::Glyph);
      } else {
        focus_installed_fonts_if_any(app);
      }
      break;
  }
}

void move_from_delete_button(TuiApp& app, Move move) {
  switch (move) {
    case Move::Left:
      app.welcome_focus = WelcomeFocus::InstallButton;
      break;
    case Move::Right:
      break;
    case Move::Up:
      app.welcome_focus = WelcomeFocus::VerbosePathsToggle;
      break;
    case Move::Down:
      if (app.active_manifest) {
        focus_create_buttons(app, HomeWorkflowKind::GridGlyph);
      } else {
        focus_installed_fonts_if_any(app);
      }
      break;
  }
}

void move_in_installed_fonts(TuiApp& app, Move move) {
  switch (move) {
    case Move::Left:
      // Only row 0 has a choice between two sides. handle_enter reads this flag alone to decide
      // between uninstalling and copying the row.
      if (app.installed_font_row == 0) app.uninstall_selected = false;
      break;
    case Move::Right:
      if (app.installed_font_row == 0) app.uninstall_selected = true;
      break;
    case Move::Up:
      move_installed_font_up(app);
      break;
    case Move::Down:
      move_installed_font_down(app);
      break;
  }
}

// The switch has no default, so a compiler that checks enum switches can point out a new
// WelcomeFocus value that has no case here.
void move_focus(TuiApp& app, Move move) {
  switch (app.welcome_focus) {
    case WelcomeFocus::PanelTabs:
      move_from_tabs(app, move);
      break;
    case WelcomeFocus::VerbosePathsToggle:
      move_from_verbose_toggle(app, move);
      break;
    case WelcomeFocus::ProjectList:
      move_from_project_list(app, move);
      break;
    case WelcomeFocus::CreateInput:
      move_from_create_input(app, move);
      break;
    case WelcomeFocus::HomeCreateButtons:
      move_from_create_buttons(app, move);
      break;
    case WelcomeFocus::InstallButton:
      move_from_install_button(app, move);
      break;
    case WelcomeFocus::DeleteProjectButton:
      move_from_delete_button(app, move);
      break;
    case WelcomeFocus::InstalledFontList:
      move_in_installed_fonts(app, move);
      break;
  }
}

Status enter_project_list(TuiApp& app) {
  app.editing = false;
  // The row is checked against the list before it is used as an index; an empty list, or one
  // shorter than the selected row, makes Enter do nothing.
  if (app.selected_project >= app.projects.size()) return {};
  const HomeProjectEntry& entry = app.projects[app.selected_project];
  // The issue is tested first, so an entry with a malformed manifest is refused even if it is the
  // open project.
  if (entry.issue) {
    app.status = "cannot open project: manifest is malformed; fix tallowick.toml";
  } else if (app.active_manifest && paths_match(entry.manifest_path, *app.active_manifest)) {
    // Enter on the project already open starts a rename instead of a switch. The field is filled
    // with the current font name, and from the next key on handle_rename_key takes over.
    app.renaming = term::TextInput(app.config.font_name);
    app.rename_target = app.config.font_name;
    app.status = "renaming project...";
  } else {
    // This only starts a background task, or sets a busy status if one is in the way; success here
    // does not mean the project is open yet.
    return start_project_switch(app, entry.manifest_path, entry.label);
  }
  return {};
}

Status handle_enter(TuiApp& app) {
  switch (app.welcome_focus) {
    case WelcomeFocus::PanelTabs:
      app.view = app.tab_cursor;
      if (app.view == View::Glyphs) app.glyphs_focus = GlyphsFocus::PanelTabs;
      return {};
    case WelcomeFocus::VerbosePathsToggle:
      app.editing = false;
      // The flag is flipped before the text is built, so the status names the new state.
      app.verbose_paths = !app.verbose_paths;
      app.status = std::string("verbose paths ") + (app.verbose_paths ? "enabled" : "disabled");
      return {};
    case WelcomeFocus::ProjectList:
      return enter_project_list(app);
    case WelcomeFocus::CreateInput:
      app.status.reset();
      // The first Enter gives the input text focus and the second submits it. `editing` is cleared
      // before the name is looked at, so submitting an empty name just ends the typing and creates
      // nothing.
      if (!app.editing) {
        app.editing = true;
        return {};
      }
      app.editing = false;
      if (trim_unicode_whitespace(app.input.value).empty()) return {};
      return create_and_open_project(app);
    case WelcomeFocus::HomeCreateButtons:
      return start_home_workflow(app, app.picker_kind);
    case WelcomeFocus::InstallButton:
      app.editing = false;
      return start_font_install_task(app);
    case WelcomeFocus::DeleteProjectButton:
      app.editing = false;
      // Nothing is deleted yet: if the request is accepted, delete_confirm_selection is set and
      // the next key goes to the dialog.
      request_delete_project(app);
      return {};
    case WelcomeFocus::InstalledFontList:
      app.editing = false;
      if (app.uninstall_selected) return start_font_uninstall_task(app);
      copy_installed_font_row(app);
      return {};
  }
  return {};
}

void handle_esc(TuiApp& app) {
  trace_state("welcome.esc.before", app);
  // Esc works in two stages: the first leaves the text input, keeping what was typed, and the next
  // one quits.
  if (app.editing) {
    app.editing = false;
    app.status.reset();
    trace_state("welcome.esc.unfocus_input", app);
  } else {
    app.quit = true;
    trace_state("welcome.esc.quit", app);
  }
}

// 'R': the installed fonts, the code-point usage and the open project's glyphs
// read again.
Result<Outcome> rescan(TuiApp& app) {
  // The check comes before anything is read again, so a refused rescan leaves the page's data
  // untouched. Quiet makes handle_welcome_key skip its exit trace.
  if (app.install_task.busy()) {
    app.status = "a background task is in progress; wait before rescanning";
    return Outcome::Quiet;
  }
  // A failed scan returns at once, before the usage and the glyphs are read again.
  TRY(scan_installed_fonts(app));
  load_codepoint_usage(app);
  if (app.active_manifest) TRY(reload_glyphs(app));
  return Outcome::Handled;
}

// One of the animated workflows, by '3' or '4', with its hint.
Status start_animated_workflow(TuiApp& app, HomeWorkflowKind kind, std::string hint) {
  // Without an open project '3' and '4' do nothing and leave the status alone.
  if (!app.active_manifest) return {};
  TRY(start_home_workflow(app, kind));
  // The hint is set after the start, so that it replaces a status set by the start; a failed start
  // returns before it.
  app.status = std::move(hint);
  return {};
}

// Runs only while no text is being edited and after key_move has taken its letters, so these
// commands work from whichever control has the focus. Other characters are ignored but count as
// handled.
Result<Outcome> handle_command_char(TuiApp& app, char32_t c) {
  switch (c) {
    case U'3':
      TRY(start_animated_workflow(
          app, HomeWorkflowKind::AnimatedGlyph,
          "create animated glyph: import frame media, Enter for tweaking, then configure"));
      break;
    case U'4':
      TRY(start_animated_workflow(
          app, HomeWorkflowKind::AnimatedGridGlyph,
          "create animated grid glyph: import frame media, Enter for tweaking, then configure"));
      break;
    case U'R':
      return rescan(app);
    case U'i':
      TRY(start_font_install_task(app));
      break;
    case U'q':
      app.quit = true;
      break;
    default:
      break;
  }
  return Outcome::Handled;
}

// A key for the create input while it has text focus; characters a project
// name cannot hold are dropped.
Outcome type_into_create_input(TuiApp& app, const term::KeyEvent& key) {
  if (app.welcome_focus != WelcomeFocus::CreateInput || !app.editing) return Outcome::Handled;
  // Backspace, the arrows and other keys that are not characters give none here, so they pass the
  // filter and reach the input.
  if (std::optional<char32_t> c = key_char(key); c && !is_name_character(*c)) {
    return Outcome::Quiet;
  }
  app.input.handle_key(key);
  trace_state("welcome.input.handled_by_tui_input", app);
  return Outcome::Handled;
}

Result<Outcome> handle_normal_key(TuiApp& app, const term::KeyEvent& key) {
  if (key.code.key == Key::Enter) {
    TRY(handle_enter(app));
    return Outcome::Handled;
  }
  if (key.code.key == Key::Esc) {
    handle_esc(app);
    return Outcome::Handled;
  }
  // Letters have two meanings, told apart here: 'j' moves the focus down while nothing is edited,
  // and is typed into the name otherwise. Enter and Esc are taken above, so they act in both
  // cases.
  if (!app.editing) {
    if (std::optional<Move> move = key_move(key)) {
      move_focus(app, *move);
      return Outcome::Handled;
    }
    if (std::optional<char32_t> c = key_char(key)) return handle_command_char(app, *c);
  }
  return type_into_create_input(app, key);
}

// While a project switch runs only quitting and leaving the input work.
Result<Outcome> handle_switch_running_key(TuiApp& app, const term::KeyEvent& key) {
  if (key.code.is_char(U'q')) {
    // While a name is being typed, 'q' is a letter of it and must not quit the program.
    if (!app.editing) {
      app.quit = true;
      return Outcome::Handled;
    }
    return type_into_create_input(app, key);
  }
  if (key.code.key == Key::Esc) {
    handle_esc(app);
    return Outcome::Handled;
  }
  // Enter ends up here too, so a control cannot start another operation while the switch runs.
  app.status = "project switch in progress...";
  return Outcome::Quiet;
}

}  // namespace

Status handle_welcome_key(TuiApp& app, const term::KeyEvent& key) {
  if (tui_debug_enabled()) {
    tui_debug_event_with_detail("welcome.handle.enter",
                                term::describe(key) + " " + debug_state_snapshot(app));
  }
  // The order of these checks is the priority of the modes. Each one returns, so a key reaches a
  // single mode and a dialog's keys cannot also act on the page beneath.
  if (app.delete_confirm_selection) return handle_delete_confirm_key(app, key);
  if (app.workflow_step != HomeWorkflowStep::None) return handle_home_workflow_key(app, key);
  if (app.renaming) return handle_rename_key(app, key);
  // The task is asked anew for each key, so the normal keys work again as soon as it is no longer
  // busy. TRY returns a failure from this function, before the exit trace.
  const Outcome outcome = app.project_switch_task.busy() ? TRY(handle_switch_running_key(app, key))
                                                         : TRY(handle_normal_key(app, key));
  if (outcome == Outcome::Handled) trace_state("welcome.handle.exit", app);
  return {};
}

}  // namespace tallowick

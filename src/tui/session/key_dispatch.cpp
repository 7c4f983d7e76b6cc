// Key routing and the global keys.
#include "tui/session/session.h"

#include <string>

#include "tui/app/debug.h"
#include "tui/glyphs/keys.h"
#include "tui/home/keys.h"
#include "tui/model/glyphs.h"
#include "tui/model/open_project.h"

namespace tallowick {
namespace {

using term::Key;

bool is_digit(const term::KeyEvent& key) {
  return key.code.key == Key::Char && key.code.value >= U'0' && key.code.value <= U'9';
}

// Switches to `view`; `entering_home_focus` is the Home focus when a project
// is open.
void switch_view(TuiApp& app, View view, WelcomeFocus entering_home_focus) {
  app.editing = false;
  app.view = view;
  app.tab_cursor = view;
  if (view == View::Glyphs) {
    settle_glyphs_focus(app);
  } else if (app.active_manifest) {
    app.welcome_focus = entering_home_focus;
  }
}

// The grid configuration pop-up on screen: the Glyphs page shows it whenever
// it is open, Home only in the creation workflow's grid step.
bool grid_popup_shown(const TuiApp& app) {
  return app.grid_config &&
         (app.view == View::Glyphs || app.workflow_step == HomeWorkflowStep::GridConfiguration);
}

// The keys that act on every page. Returns false when the key is not one of
// them, or its condition does not hold (the key then goes to the page).
bool handle_global_key(TuiApp& app, const term::KeyEvent& key) {
  // The grid pop-up builds its counts and picks its bleeds from digits, so
  // while it is shown "1" and "2" are typed into it rather than switch views.
  const bool typing = app.editing || (grid_popup_shown(app) && is_digit(key));
  switch (key.code.key) {
    case Key::Tab:
      switch_view(app, app.view == View::Welcome ? View::Glyphs : View::Welcome,
                  WelcomeFocus::InstallButton);
      return true;
    case Key::BackTab:
      switch_view(app, app.view == View::Welcome ? View::Glyphs : View::Welcome,
                  WelcomeFocus::InstalledFontList);
      return true;
    case Key::Char:
      break;
    default:
      return false;
  }
  if (typing) return false;
  switch (key.code.value) {
    case U'v':
    case U'V':
      app.verbose_paths = !app.verbose_paths;
      app.status = std::string("verbose paths ") + (app.verbose_paths ? "enabled" : "disabled");
      return true;
    case U'2':
      app.editing = false;
      app.view = View::Glyphs;
      app.tab_cursor = View::Glyphs;
      settle_glyphs_focus(app);
      return true;
    case U'1':
      app.editing = false;
      if (app.view == View::Glyphs && app.active_manifest) {
        app.welcome_focus = WelcomeFocus::InstallButton;
      }
      app.view = View::Welcome;
      app.tab_cursor = View::Welcome;
      app.grid_config.reset();
      app.selecting_for_grid = false;
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

Status route_key_event(TuiApp& app, const term::KeyEvent& key);

}  // namespace

Status handle_key_event(TuiApp& app, const term::KeyEvent& key) {
  // Every write a key makes into the open project lands only in the folder the
  // session opened; one refused because another project took its path shows
  // the refusal, not the failure.
  const SessionProjectScope writes(app.opened_project, app.project_root);
  Status handled = route_key_event(app, key);
  if (!handled && settle_replaced_project(app)) return {};
  return handled;
}

namespace {

Status route_key_event(TuiApp& app, const term::KeyEvent& key) {
  if (tui_debug_enabled()) {
    tui_debug_event_with_detail("handle_key_event.enter",
                                term::describe(key) + " " + debug_state_snapshot(app));
  }
  // The handlers read characters without their modifiers, so a character held
  // with Control would act as the plain character (Ctrl-C as "c"); such keys
  // do nothing.
  if (key.code.key == Key::Char && key.modifiers.contains(term::modifiers::control)) return {};

  if (app.first_install_notice) {
    if (key.code.key == Key::Enter || key.code.key == Key::Esc || key.code.is_char(U' ')) {
      app.first_install_notice = false;
    }
    trace_state("first_install_notice.exit", app);
    return {};
  }

  // The delete confirmation is drawn above every page and takes every key,
  // whichever page is behind it.
  if (app.delete_confirm_selection) {
    trace_state("handle_key_event.route_delete_confirm", app);
    Status handled = handle_welcome_key(app, key);
    trace_state("handle_key_event.exit_delete_confirm", app);
    return handled;
  }

  // The rename input is drawn on Home only and takes every key until Enter or
  // Esc: no global key switches the page from under it, so Esc always cancels
  // the rename the hint line offers to cancel.
  if (app.renaming) {
    trace_state("handle_key_event.route_rename", app);
    Status handled = handle_welcome_key(app, key);
    trace_state("handle_key_event.exit_rename", app);
    return handled;
  }

  if (handle_global_key(app, key)) {
    trace_state("handle_key_event.exit_global", app);
    return {};
  }

  if (app.view == View::Glyphs) {
    trace_state("handle_key_event.route_glyphs", app);
    Status handled = handle_glyph_key(app, key);
    trace_state("handle_key_event.exit_glyphs", app);
    return handled;
  }
  trace_state("handle_key_event.route_welcome", app);
  Status handled = handle_welcome_key(app, key);
  trace_state("handle_key_event.exit_welcome", app);
  return handled;
}

}  // namespace

}  // namespace tallowick

/*
 * Sets the quit flag on q or Esc; other keys change nothing.
 */
#include "tui/tui_session.h"

namespace tallowick {

Status handle_welcome_key(TuiApp& app, const term::KeyEvent& key) {
  if (key.code.is_char(U'q') || key.code.key == term::Key::Esc) app.quit = true;
  return {};
}

}  // namespace tallowick

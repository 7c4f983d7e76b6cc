/*
 * Sets the quit flag for two keys; any other key changes nothing.
 */
#include "tui/tui_glyph_keys.h"

namespace tallowick {

Status handle_glyph_key(TuiApp& app, const term::KeyEvent& key) {
  if (key.code.is_char(U'q') || key.code.key == term::Key::Esc) app.quit = true;
  return {};
}

}  // namespace tallowick

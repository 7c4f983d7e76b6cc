// The keys of the grid configuration pop-up. Stand-in until the pop-up lands.
#include "tui/tui_session_config_keys.h"

namespace tallowick {

Status handle_grid_config_key(TuiApp& /*app*/, GridConfigDraft& /*draft*/,
                              const term::KeyEvent& /*key*/) {
  return {};
}

}  // namespace tallowick

// The keys of the animation configuration pop-up. Stand-in until the pop-up lands.
#include "tui/tui_session_config_keys.h"

namespace tallowick {

Status handle_animation_config_key(TuiApp& /*app*/, AnimationSetup /*setup*/,
                                   const term::KeyEvent& /*key*/) {
  return {};
}

}  // namespace tallowick

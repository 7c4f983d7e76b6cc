#include "tui/tui_events.h"

namespace tallowick {

void draw_delete_confirmation(term::Frame& /*frame*/, const TuiApp& /*app*/, term::Rect /*content*/,
                              term::Color /*accent*/) {}

void draw_first_install_guidance(term::Frame& /*frame*/, const TuiApp& /*app*/,
                                 term::Rect /*content*/, term::Color /*accent*/) {}

}  // namespace tallowick

// The animation flow's pop-up. Stand-in until the pop-up is drawn.
#include "tui/tui_render_shell.h"

namespace tallowick {

void draw_animation_popup(term::Frame& /*frame*/, const TuiApp& /*app*/, term::Rect /*area*/,
                          term::Color /*accent*/, term::Color /*border*/) {}

}  // namespace tallowick

#include "tui/tui_welcome_render.h"

namespace tallowick {

void draw_installed_fonts_panel(term::Frame& /*frame*/, const TuiApp& /*app*/, term::Rect /*area*/,
                                term::Color /*accent*/) {}

}  // namespace tallowick

#include "tui/tui_glyph_render.h"

namespace tallowick {

void draw_glyphs_screen(term::Frame& /*frame*/, const TuiApp& /*app*/, term::Rect /*area*/,
                        term::Color /*accent*/) {}

}  // namespace tallowick

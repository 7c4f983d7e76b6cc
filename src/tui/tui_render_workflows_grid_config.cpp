// The Grid Configuration box. Stand-in until the box is drawn.
#include "tui/tui_render_workflows.h"

namespace tallowick {

void draw_grid_configuration(term::Frame& /*frame*/, const GridConfigDraft& /*draft*/,
                             term::Rect /*area*/, term::Color /*accent*/, term::Color /*border*/) {}

}  // namespace tallowick

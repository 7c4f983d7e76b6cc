#include "tui/tui_render_workflows.h"

namespace tallowick {

void draw_creation_workflow(term::Frame& /*frame*/, const TuiApp& /*app*/, term::Rect /*content*/,
                            term::Color /*accent*/) {}

}  // namespace tallowick

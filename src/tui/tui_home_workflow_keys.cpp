// Creation workflows are not built yet: opening one only says so.
#include "tui/tui_home_workflow.h"

namespace tallowick {

Status start_home_workflow(TuiApp& app, HomeWorkflowKind /*kind*/) {
  app.status = "creation workflows are not available in this version yet";
  return {};
}

Status handle_home_workflow_key(TuiApp& /*app*/, const term::KeyEvent& /*key*/) { return {}; }

}  // namespace tallowick

// Whether the open project may be deleted from Home.
#pragma once

#include "tui/app/app.h"

namespace tallowick {

// True exactly when a project is open, the folder P holding its manifest is not
// the workspace folder but lies below it (paths compared component by
// component), and the project list holds an entry for that manifest. The
// workspace's own project is never deletable from Home.
bool active_project_is_nested(const TuiApp& app);

}  // namespace tallowick

/*
 * Starts the build and installation of the open project's font on a worker thread, after checking
 * that a project is open, that the slot is free and that the project is still the one opened.
 */
#include "tui/jobs/install_task.h"

#include <utility>

#include "platform/clock.h"
#include "tui/jobs/slots.h"
#include "tui/jobs/workers.h"
#include "tui/model/open_project.h"

namespace tallowick {

Status start_font_install_task(TuiApp& app) {
  if (!app.active_manifest) {
    app.status = "create a project in Home or relaunch with --manifest before installing";
    return {};
  }
  if (app.install_task.busy()) {
    app.status = "font operation already in progress";
    return {};
  }
  if (!project_still_opened(app)) return {};
  // The job gets copies of all it needs and never reads the app. If the start fails, TRY returns
  // before the status line is cleared.
  TRY(start_task_job(
      app.install_task, std::nullopt, clock().now_monotonic(),
      [manifest = app.manifest_path, overrides = app.launch_overrides, opened = app.opened_project,
       root = app.project_root,
       job = job_functions().build_and_install_font](Sender<FontTaskOutcome> sender) mutable {
        // The font is built and installed only from the folder the session opened.
        const SessionProjectScope writes(opened, root);
        run_install_job(std::move(sender), std::move(manifest), std::move(overrides),
                        std::move(job));
      }));
  app.status.reset();
  return {};
}

}  // namespace tallowick

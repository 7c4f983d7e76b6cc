/*
 * Turns the selected font entry into a worker job: the install slot and the selection are checked
 * first, then the job gets its own copies and no reference to the app state.
 */
#include "tui/home/uninstall_task.h"

#include <filesystem>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "tui/jobs/slots.h"
#include "tui/jobs/workers.h"

namespace tallowick {

Status start_font_uninstall_task(TuiApp& app) {
  if (app.install_task.busy()) {
    app.status = "font operation is in progress; wait before uninstalling";
    return {};
  }
  // Covers an empty list too, since index 0 is not below size 0.
  if (app.selected_installed_font >= app.installed_fonts.size()) {
    app.status = "no installed font selected";
    return {};
  }
  const InstalledFontEntry& entry = app.installed_fonts[app.selected_installed_font];
  std::filesystem::path ttf_path = entry.ttf_path;
  TRY(start_task_job(
      app.install_task, ttf_path, clock().now_monotonic(),
      [ttf_path, label = entry.file_name,
       job = job_functions().uninstall_installed_font](Sender<FontTaskOutcome> sender) mutable {
        run_uninstall_job(std::move(sender), std::move(ttf_path), std::move(label), std::move(job));
      }));
  app.status.reset();
  return {};
}

}  // namespace tallowick

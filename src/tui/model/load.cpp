/*
 * Builds the session state in stages that depend on each other. The project fields are filled
 * first, from the manifest or from placeholders, then the workspace root and overrides are stored.
 * Only then can the Home lists be scanned, since the scan reads the workspace root and the active
 * manifest from the state, and an open project's glyphs are loaded last.
 */
#include "tui/model/load.h"

#include <utility>

#include "install/installed_usage.h"
#include "platform/clock.h"
#include "project/pipeline_debug.h"
#include "tui/model/installed_fonts.h"
#include "tui/model/open_project.h"
#include "tui/model/project_state.h"
#include "tui/model/reload.h"

namespace tallowick {
namespace fs = std::filesystem;
namespace {

// The folder holding the manifest: "tallowick.toml" has the empty one; a path
// with no parent at all (empty, a bare root) gives ".".
fs::path manifest_folder(const fs::path& manifest) {
  if (manifest.empty() || manifest.relative_path().empty()) return ".";
  return manifest.parent_path();
}

}  // namespace

Result<TuiApp> load_app_state(fs::path workspace_root, std::optional<fs::path> manifest_path,
                              LaunchOverrides overrides) {
  TuiApp app;
  app.started_at = clock().now_monotonic();
  app.debug_mode = pipeline_debug_enabled();
  if (manifest_path) {
    app.config = TRY(load_project_with_overrides(*manifest_path, overrides));
    app.project_root = manifest_folder(*manifest_path);
    app.pipeline_log_path = app.project_root / "debug" / "pipeline.log";
    app.font_artifacts = read_font_artifacts(app.config);
    app.installed_ttf =
        find_installed_ttf(*manifest_path, app.config.font_name, app.config.project_id);
    app.manifest_path = *manifest_path;
    // Moved from only here, after its last use. record_opened_project must follow, because it
    // reads active_manifest and project_root.
    app.active_manifest = std::move(manifest_path);
    record_opened_project(app);
  } else {
    app.manifest_path = workspace_root / "tallowick.toml";
    app.project_root = workspace_root;
    app.config = inactive_workspace_config(workspace_root);
  }
  // Moved only after the branch without a project has used it, and before the scan that reads it
  // from `app`.
  app.workspace_root = std::move(workspace_root);
  app.launch_overrides = std::move(overrides);

  TRY(scan_installed_fonts(app));
  load_codepoint_usage(app);
  if (app.active_manifest) TRY(reload_glyphs(app));
  return app;
}

void load_codepoint_usage(TuiApp& app) {
  Result<InstalledCodepointUsage> usage = collect_installed_codepoint_usage();
  if (usage) {
    app.codepoint_usage = *usage;
  } else {
    app.codepoint_usage.reset();
  }
}

}  // namespace tallowick

#include "tui/model/reload.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/text.h"
#include "font_build/source_processing.h"
#include "install/installed_fonts.h"
#include "platform/clock.h"
#include "platform/file_facts.h"
#include "platform/file_io.h"
#include "project/pipeline_debug.h"
#include "project/project_hold.h"
#include "project/source_images.h"
#include "tui/model/glyphs.h"
#include "tui/model/images_watch.h"
#include "tui/model/open_project.h"
#include "tui/model/project_state.h"

namespace tallowick {
namespace fs = std::filesystem;
namespace {

// A path has no parent when it is empty or a bare root; "x.toml" has the empty one.
bool has_parent(const fs::path& path) { return !path.empty() && !path.relative_path().empty(); }

// The glyph list emptied for a folder that is missing or holds no image.
void clear_glyph_state(TuiApp& app, std::optional<uint64_t> count_and_signature, Instant now) {
  app.glyph_entries.clear();
  app.glyph_lock_codepoints.clear();
  app.selected_row = 0;
  app.expanded_compositions.clear();
  app.expanded_animations.clear();
  app.source_count = count_and_signature;
  app.images_signature = count_and_signature;
  app.images_scanned_at = now;
}

// What the session reads of its project, it reads through the folder it
// opened, wherever that folder stands now: nothing of another project put at
// the name meanwhile is read. The session shows it only while the project's
// path still leads to that folder (open_project_in_place), checked before the
// reads and once everything is read; a reload that found another folder there
// shows what it showed, and says why.
Status keep_what_is_shown(TuiApp& app) {
  app.status = project_replaced_text(app.project_root, "loaded");
  return {};
}

HeldProjectPaths opened_project_paths(const TuiApp& app) {
  return HeldProjectPaths(app.manifest_path,
                          app.opened_project ? app.opened_project->folder.get() : nullptr);
}

// refresh_project_state with a project open, through `paths`: the
// configuration as read, its folders reached through the folder opened, for
// the reads that follow; none when the project's path no longer leads to that
// folder (nothing changed then).
Result<std::optional<ProjectConfig>> refresh_through(TuiApp& app, const HeldProjectPaths& paths) {
  if (!open_project_in_place(app)) return std::nullopt;
  const fs::path manifest = paths.reach(app.manifest_path);
  // Taken before the read: a write that lands after it makes the next edit
  // reload once more, never miss the write.
  const std::optional<FileStamp> stamp = file_stamp(manifest);
  ProjectConfig reached = TRY_WRAP(load_project_with_overrides(manifest, app.launch_overrides),
                                   [&](const Error& error) { return paths.shown(error); });
  FontArtifacts artifacts = read_font_artifacts(reached);
  if (!open_project_in_place(app)) return std::nullopt;
  app.config = reached;
  paths.show(app.config);
  paths.show(artifacts);
  app.manifest_stamp = stamp;
  app.font_artifacts = std::move(artifacts);
  app.installed_ttf =
      find_installed_ttf(app.manifest_path, app.config.font_name, app.config.project_id);
  app.pipeline_log_path = app.config.root / "debug" / "pipeline.log";
  return std::optional<ProjectConfig>(std::move(reached));
}

// The rescan of reload_glyphs once the configuration is read: `reached` with
// its folders reached through the folder opened; texts name them by the
// project's paths.
Status rescan_through(TuiApp& app, const HeldProjectPaths& paths, const ProjectConfig& reached) {
  const auto shown_error = [&](const Error& error) { return paths.shown(error); };
  const fs::path& input_dir = app.config.input_dir;
  if (!file_facts(reached.input_dir)) {
    if (!open_project_in_place(app)) return keep_what_is_shown(app);
    clear_glyph_state(app, 0, clock().now_monotonic());
    app.status = "images directory not found yet: " + display_path(input_dir);
    return {};
  }
  std::vector<fs::path> sources;
  TRY_WRAP(
      walk_source_images(reached.input_dir,
                         [&](const fs::path& path, const FileFacts&) { sources.push_back(path); }),
      shown_error);
  if (sources.empty()) {
    if (!open_project_in_place(app)) return keep_what_is_shown(app);
    clear_glyph_state(app, 0, clock().now_monotonic());
    app.status = "add or drag image files into " + display_path(input_dir);
    return {};
  }
  sort_source_paths(sources);
  std::vector<ProcessedGlyph> glyphs =
      TRY_WRAP(process_sources(sources, reached, input_dir), shown_error);
  std::map<std::string, uint32_t> codepoints = read_glyph_lock_codepoints(reached);
  const uint64_t signature = TRY_WRAP(images_dir_signature(reached.input_dir), shown_error);
  if (!open_project_in_place(app)) return keep_what_is_shown(app);

  app.glyph_entries =
      collect_reload_glyph_entries(std::move(glyphs), app.config.threshold_overrides,
                                   app.config.threshold, app.config.invert_overrides);
  for (GlyphEntry& entry : app.glyph_entries) paths.show(entry.source_path);
  app.glyph_lock_codepoints = std::move(codepoints);
  app.expanded_compositions.clear();
  for (const GlyphEntry& entry : app.glyph_entries) {
    if (entry.composition) app.expanded_compositions.insert(entry.source_key);
  }
  app.expanded_animations.clear();
  for (const AnimationDef& animation : app.config.animations) {
    app.expanded_animations.insert(animation.name);
  }
  clamp_glyph_selection(app);
  app.source_count = app.glyph_entries.size();

  app.images_signature = signature;
  app.images_scanned_at = clock().now_monotonic();

  const std::size_t n = app.glyph_entries.size();
  std::string status =
      fmt::format("loaded {} glyph{} from {}", n, n == 1 ? "" : "s", display_path(input_dir));
  if (app.debug_mode) status += " | debug: " + display_path(app.config.root / "debug");
  app.status = std::move(status);
  return {};
}

}  // namespace

Status refresh_project_state(TuiApp& app) {
  if (!app.active_manifest) {
    app.config = inactive_workspace_config(app.workspace_root);
    app.font_artifacts = {};
    app.installed_ttf.reset();
    app.pipeline_log_path.reset();
    app.debug_log_lines.clear();
    app.manifest_stamp.reset();
    return {};
  }
  TRY(refresh_through(app, opened_project_paths(app)));
  return {};
}

Status reload_glyphs(TuiApp& app) {
  if (!app.active_manifest) {
    clear_glyph_state(app, std::nullopt, clock().now_monotonic());
    app.status = "create a project in Home or relaunch with --manifest";
    return {};
  }
  const HeldProjectPaths paths = opened_project_paths(app);
  Result<std::optional<ProjectConfig>> refreshed = refresh_through(app, paths);
  if (!refreshed) {
    if (!open_project_in_place(app)) return keep_what_is_shown(app);
    return fail(std::move(refreshed).error());
  }
  if (!*refreshed || !open_project_in_place(app)) return keep_what_is_shown(app);
  // The log goes into the folder the session opened, wherever it stands now.
  if (app.debug_mode) {
    start_debug_session(app.config.root, "tui.reload_glyphs",
                        app.opened_project ? app.opened_project->folder.get() : nullptr);
  }
  // A read that failed once the project's path led elsewhere: what took the
  // name is not the session's to report on.
  if (Status rescanned = rescan_through(app, paths, **refreshed); !rescanned) {
    if (!open_project_in_place(app)) return keep_what_is_shown(app);
    return rescanned;
  }
  return {};
}

std::string active_project_label(const TuiApp& app) {
  if (!app.active_manifest) return "none";
  if (!app.verbose_paths) return app.config.font_name;
  const fs::path& manifest = *app.active_manifest;
  const std::string folder = has_parent(manifest) ? display_path(manifest.parent_path()) : ".";
  return app.config.font_name + " (" + folder + ")";
}

std::string active_project_name(const TuiApp& app) {
  if (!app.active_manifest) return "none";
  const fs::path& manifest = *app.active_manifest;
  if (has_parent(manifest)) {
    const fs::path name = manifest.parent_path().filename();
    const std::string& text = name.native();
    if (!text.empty() && text != "." && text != ".." && utf8_valid(text)) return text;
  }
  return app.config.font_name;
}

bool is_font_task_target(const TuiApp& app, const fs::path& ttf_path) {
  return app.install_task.busy() && app.install_task.target &&
         paths_match(*app.install_task.target, ttf_path);
}

}  // namespace tallowick

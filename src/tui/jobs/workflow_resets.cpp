// Ending the creation workflow: the reloads that close a workflow, and
// discarding the files a workflow added (its fields return to their initial
// values through tui/app/workflow_fields.h).
#include "tui/jobs/workflow_resets.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "font_build/source_processing.h"
#include "platform/clock.h"
#include "platform/file_facts.h"
#include "project/error_contexts.h"
#include "project/manifest.h"
#include "project/project_hold.h"
#include "project/source_images.h"
#include "tui/model/glyphs.h"
#include "tui/model/images_watch.h"
#include "tui/model/open_project.h"
#include "tui/model/placed_files.h"
#include "tui/model/project_state.h"
#include "tui/model/reload.h"

namespace tallowick {
namespace fs = std::filesystem;
namespace {

// A reload failure as the status line shows it: the doctor's advice when the
// failure is a guardrail one, else its own text without the causes.
std::string reload_failure_text(const TuiApp& app, const Error& error) {
  const std::string& message = error.message();
  return guardrail_repair_hint(message, std::optional<fs::path>(app.manifest_path))
      .value_or(message);
}

void show_glyphs_list(TuiApp& app) {
  reset_creation_workflow(app);
  app.view = View::Glyphs;
  app.glyphs_focus = GlyphsFocus::List;
}

// After a failed full reload, loads the reviewed sources alone so the user
// still sees what the workflow made. Returns the status line. They are read
// through the project folder the session opened, wherever it stands now, and
// shown only while the project's path still leads to that folder: otherwise
// nothing changes and the status says why.
std::string load_reviewed_sources(TuiApp& app, const std::vector<std::string>& reviewed,
                                  const std::string& failure) {
  const HeldProjectPaths held(app.manifest_path,
                              app.opened_project ? app.opened_project->folder.get() : nullptr);
  ProjectConfig reached = app.config;
  reached.root = held.reach(reached.root);
  reached.input_dir = held.reach(reached.input_dir);
  reached.out_dir = held.reach(reached.out_dir);
  std::vector<fs::path> paths;
  std::set<std::string> seen;
  for (const std::string& key : reviewed) {
    if (!seen.insert(key).second) continue;
    fs::path path = reached.input_dir / key;
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && is_supported_image_path(path)) {
      paths.push_back(std::move(path));
    }
  }
  std::sort(paths.begin(), paths.end());
  Result<std::vector<ProcessedGlyph>> glyphs =
      process_sources(paths, reached, app.config.input_dir);
  std::map<std::string, uint32_t> codepoints;
  Result<uint64_t> signature = fail("not read");
  if (glyphs) {
    codepoints = read_glyph_lock_codepoints(reached);
    signature = images_dir_signature(reached.input_dir);
  }
  // What was read is of a folder the project's path no longer leads to.
  if (!open_project_in_place(app)) return project_replaced_text(app.project_root, "loaded");
  if (!glyphs) {
    return failure + "; reviewed glyph load failed: " + held.shown(glyphs.error()).message();
  }
  std::vector<GlyphEntry> entries = collect_scanned_glyph_entries(std::move(*glyphs), app.config);
  if (entries.empty()) return failure;
  for (GlyphEntry& entry : entries) held.show(entry.source_path);

  std::set<std::string> loaded_keys;
  for (const GlyphEntry& entry : entries) loaded_keys.insert(entry.source_key);
  std::erase_if(app.glyph_entries,
                [&](const GlyphEntry& entry) { return loaded_keys.contains(entry.source_key); });
  std::move(entries.begin(), entries.end(), std::back_inserter(app.glyph_entries));
  app.glyph_lock_codepoints = std::move(codepoints);
  clamp_glyph_selection(app);
  app.source_count = app.glyph_entries.size();
  app.images_scanned_at = clock().now_monotonic();
  app.images_signature = signature ? std::optional<uint64_t>(*signature) : std::nullopt;
  return failure + "; loaded reviewed glyphs into Glyphs";
}

}  // namespace

void reload_glyphs_with_status(TuiApp& app) {
  if (Status reloaded = reload_glyphs(app); !reloaded) {
    app.status = reload_failure_text(app, reloaded.error());
  }
  show_glyphs_list(app);
}

void refresh_after_import(TuiApp& app) {
  const std::vector<std::string> reviewed = app.reviewed_sources;
  if (Status reloaded = reload_glyphs(app); !reloaded) {
    std::string failure = reload_failure_text(app, reloaded.error());
    app.status =
        reviewed.empty() ? std::move(failure) : load_reviewed_sources(app, reviewed, failure);
  }
  show_glyphs_list(app);
}

Status discard_imported_files(TuiApp& app) {
  // A running media import's answer is dropped on arrival (its files deleted).
  const bool import_running = app.media_import_task.busy();
  if (import_running) app.media_import_cancelled = true;
  TRY(take_back_added_files(app.placed_files, app.frame_uses.get()));
  // The project moved away or deleted by another process: the files went
  // back from the folder they were placed in, and the session now refuses
  // that project's name as every write does (which ends the workflow).
  if (!project_still_opened(app)) {
    if (import_running) app.media_import_cancelled = true;
    return {};
  }
  Status reloaded = reload_glyphs(app);
  // A reload that fails keeps the workflow, to be discarded again once the
  // project reads; one whose project is gone (deleted or moved by another
  // process) never will, so the workflow ends and the failure is reported.
  if (!reloaded && file_facts(app.manifest_path)) return reloaded;
  reset_creation_workflow(app);
  // Set again after the reset, whatever the reset did with it: the running
  // import's answer must find it and delete the files it adds for the
  // discarded workflow.
  if (import_running) app.media_import_cancelled = true;
  return reloaded;
}

}  // namespace tallowick

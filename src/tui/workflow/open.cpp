// Opening a creation workflow: the fields at their starting values, then the
// file picker for the workflow's sources.
#include "tui/workflow/creation.h"

#include <optional>
#include <string>

#include "project/error_contexts.h"
#include "tui/jobs/workflow_resets.h"
#include "tui/workflow/file_picker.h"

namespace tallowick {

namespace {

bool is_animated(HomeWorkflowKind kind) {
  return kind == HomeWorkflowKind::AnimatedGlyph || kind == HomeWorkflowKind::AnimatedGridGlyph;
}

void set_starting_values(TuiApp& app, HomeWorkflowKind kind) {
  app.workflow_step = HomeWorkflowStep::Import;
  app.workflow_kind = kind;
  app.imported_sources.clear();
  app.imported_count = 0;
  app.added_files.clear();
  app.placed_files.clear();
  app.frame_uses.reset();
  app.reviewed_sources.clear();
  app.preview_index = 0;
  app.grid_source.reset();
  app.preview_frame = 0;
  app.export_count = 5;
  app.tweak_grayscale = true;
  app.tweak_brightness = 0;
  app.tweak_contrast = 0;
  app.tweak_gamma_percent = 100;
  app.grayscale_knob = 3;
  app.tweak_focus = TweakControl::Continue;
  app.tweak_threshold = app.config.threshold;
  app.workflow_error.reset();
  app.workflow_hint.reset();
  app.last_export_path.reset();
  app.paste_buffer.reset();
  // An import cancelled with an earlier workflow may still run: its cancel
  // stays until its answer has come and its files are deleted, so this
  // workflow never receives its frames.
  if (!app.media_import_task.busy()) app.media_import_cancelled = false;
  if (is_animated(kind)) {
    clear_animation_draft(app);
    app.animation_setup.state = AnimationSetupState::ImportingFrames{};
    app.selecting_frames = true;
  }
}

}  // namespace

Status start_home_workflow(TuiApp& app, HomeWorkflowKind kind, Platform platform) {
  set_starting_values(app, kind);
  if (Status picked = run_file_picker(app, kind, platform); !picked) {
    const std::string& message = picked.error().message();
    const std::optional<std::filesystem::path> manifest =
        app.active_manifest ? std::optional<std::filesystem::path>(app.manifest_path)
                            : std::nullopt;
    const std::string text = file_picker_name(platform) + " failed: " +
                             guardrail_repair_hint(message, manifest, platform).value_or(message);
    app.workflow_error = text;
    app.status = text;
  }
  return {};
}

}  // namespace tallowick

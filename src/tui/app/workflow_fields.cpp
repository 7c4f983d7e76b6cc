// The creation workflow's fields returned to their initial values.
#include "tui/app/workflow_fields.h"

#include <variant>

namespace tallowick {

void reset_creation_workflow(TuiApp& app) {
  app.workflow_step = HomeWorkflowStep::None;
  // A media import still running must keep a cancel made before this reset:
  // its answer carries files the discarded workflow added, and only the flag
  // makes the answer delete them instead of taking them over.
  if (!app.media_import_task.busy()) app.media_import_cancelled = false;
  app.paste_buffer.reset();
  app.imported_count = 0;
  app.imported_sources.clear();
  app.added_files.clear();
  app.placed_files.clear();
  app.frame_uses.reset();
  app.reviewed_sources.clear();
  app.preview_index = 0;
  app.last_export_path.reset();
  app.preview_frame = 0;
  app.grayscale_knob = 3;
  app.tweak_brightness = 0;
  app.tweak_contrast = 0;
  app.tweak_gamma_percent = 100;
  app.export_count = 5;
  app.tweak_grayscale = true;
  app.tweak_focus = TweakControl::Continue;
  app.tweak_threshold = 64;
  app.grid_source.reset();
  app.workflow_hint.reset();
  app.workflow_error.reset();
  app.grid_config.reset();
  app.selecting_for_grid = false;
  clear_animation_draft(app);
  app.animation_setup = AnimationSetupState{};
}

void clear_animation_draft(TuiApp& app) {
  app.animation_frames.clear();
  app.animation_frame_set.clear();
  app.imported_frame_set.clear();
  app.grayscale_knob = 3;
  app.selecting_frames = false;
}

bool workflow_open(const TuiApp& app) {
  return app.workflow_step != HomeWorkflowStep::None ||
         !std::holds_alternative<AnimationSetupState::None>(app.animation_setup.state);
}

}  // namespace tallowick

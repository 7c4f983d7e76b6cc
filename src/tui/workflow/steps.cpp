// The tweak step's way through its sources (Next, Back, Skip All), its end for
// each workflow kind, and the thresholds it saves.
#include "tui/workflow/creation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tui/jobs/animation.h"
#include "tui/jobs/import_polls.h"
#include "tui/jobs/workflow_resets.h"
#include "tui/model/open_project.h"
#include "tui/model/placed_files.h"
#include "tui/model/selection_actions.h"

namespace tallowick {

namespace {

// A source without an entry in threshold_overrides follows the project threshold, so a later
// change of that threshold reaches it too.
uint8_t stored_threshold(const TuiApp& app, const std::string& key) {
  const auto found = app.config.threshold_overrides.find(key);
  return found != app.config.threshold_overrides.end() ? found->second : app.config.threshold;
}

// `position` counts from one: callers pass preview_index + 1.
std::string position_text(std::size_t position, std::size_t count) {
  return fmt::format("({}/{})", position, count);
}

// Skip All: the current and every later source go back to the project
// threshold (their overrides are removed). The threshold the user chose is
// put back whatever happens, so a failed save leaves the step as it was.
Status skip_remaining(TuiApp& app) {
  // The index can stand at or past the end, for instance with no reviewed sources; there is then
  // nothing to save and the step just ends.
  const std::size_t index = app.preview_index;
  if (index < app.reviewed_sources.size()) {
    const std::vector<std::string> rest(
        app.reviewed_sources.begin() + static_cast<std::ptrdiff_t>(index),
        app.reviewed_sources.end());
    const uint8_t chosen = app.tweak_threshold;
    // save_tweak_threshold saves whatever tweak_threshold holds, and a value equal to the project
    // threshold makes it erase overrides instead of writing them.
    app.tweak_threshold = app.config.threshold;
    Status saved = save_tweak_threshold(app, rest);
    app.tweak_threshold = chosen;
    // Returns on failure only here, after the chosen value is back in place.
    TRY(std::move(saved));
  }
  refresh_after_import(app);
  app.status = "skipped remaining previews with default settings";
  return {};
}

void previous_preview(TuiApp& app) {
  if (app.preview_index == 0) {
    app.status = "already at first preview";
    return;
  }
  const std::size_t count = app.reviewed_sources.size();
  app.preview_index -= 1;
  // Back saves nothing: a threshold tried on the source being left is replaced by the stored one
  // of the source before it. With 3 sources and index 3, the index becomes 2 and the last source
  // is shown.
  app.tweak_threshold = app.preview_index < count
                            ? stored_threshold(app, app.reviewed_sources[app.preview_index])
                            : app.config.threshold;
  app.status = "previous preview " + position_text(app.preview_index + 1, count);
}

// Saves the current source, then moves on or ends the step. With 3 sources, index 1 saves the
// second and shows "(3/3)"; index 2 saves the third and ends the step with the index unchanged.
Status next_preview(TuiApp& app) {
  const std::size_t count = app.reviewed_sources.size();
  const std::size_t index = app.preview_index;
  if (index >= count) return apply_tweak_step(app, HomeWorkflowKind::Glyph);
  // Must come before the move, since current_image_override overwrites tweak_threshold with the
  // next source's value.
  TRY(save_tweak_threshold(app, {app.reviewed_sources[index]}));
  if (index + 1 >= count) return apply_tweak_step(app, HomeWorkflowKind::Glyph);
  app.preview_index = index + 1;
  current_image_override(app);
  app.status = "next preview " + position_text(app.preview_index + 1, count);
  return {};
}

Status open_grid_configuration(TuiApp& app) {
  // A missing source is no error: the status line asks for one and the step stays where it is.
  if (!app.grid_source) {
    app.status = "create grid: drop exactly one image in the popup, then press Enter";
    return {};
  }
  TRY(save_tweak_threshold(app, {*app.grid_source}));
  // Set up only after the save, so a failed save leaves the workflow in the tweak step.
  app.grid_config =
      GridConfigDraft{*app.grid_source, 2, 2, BleedLevel::Weak, BleedLevel::Off, GridKnob::Rows};
  app.workflow_step = HomeWorkflowStep::GridConfiguration;
  app.workflow_error.reset();
  app.status = "configure grid in popup: rows, cols, bleed, then Create Grid";
  return {};
}

Status open_animation_configuration(TuiApp& app, HomeWorkflowKind kind) {
  // The threshold is saved for the frames listed at this moment, so the list has to be complete
  // first.
  if (app.media_import_task.busy()) {
    app.status = "animation frames are still loading";
    return {};
  }
  if (app.animation_frames.empty()) {
    app.status = "drop at least one frame media file in the popup, then press Enter";
    return {};
  }
  // All the frames share the one tried threshold.
  TRY(save_tweak_threshold(app, app.animation_frames));
  const bool grid = kind == HomeWorkflowKind::AnimatedGridGlyph;
  const AnimationType type = grid ? AnimationType::Grid : AnimationType::Standard;
  open_animation_setup(app, type);
  // The frames are chosen: the Glyphs list no longer picks them.
  app.selecting_frames = false;
  app.workflow_step = HomeWorkflowStep::AnimationConfiguration;
  // While the pop-up is open the kind byte holds the animation type.
  app.workflow_kind = static_cast<HomeWorkflowKind>(grid ? 1 : 0);
  // `grid` comes from the parameter, so overwriting workflow_kind above does not affect the text.
  app.status = grid ? "configure animated grid glyph in popup, then Create"
                    : "configure animated glyph in popup, then Create";
  return {};
}

}  // namespace

Status step_preview(TuiApp& app, HomeWorkflowKind kind) {
  // Polled before the busy test, so that an import which has just ended need not hold the step
  // back for another key press.
  poll_file_import(app);
  if (app.file_import_task.busy()) {
    app.status = "images are still loading";
    return {};
  }
  // The other kinds have no review to walk through: whatever button has the focus, they go
  // straight to the end of the step.
  if (kind != HomeWorkflowKind::Glyph) return apply_tweak_step(app, kind);
  // Every way on but Back saves thresholds into the project.
  if (app.tweak_focus != TweakControl::Back && !project_still_opened(app)) return {};
  switch (app.tweak_focus) {
    case TweakControl::SkipAll:
      return skip_remaining(app);
    case TweakControl::Back:
      previous_preview(app);
      return {};
    default:
      return next_preview(app);
  }
}

// Also reached without the check in step_preview, which is why the project is tested again here.
Status apply_tweak_step(TuiApp& app, HomeWorkflowKind kind) {
  // The step ends by saving its thresholds into the project it was opened for.
  if (!project_still_opened(app)) return {};
  switch (kind) {
    case HomeWorkflowKind::Glyph:
      // With no reviewed sources nothing was saved one by one, so the tried threshold goes to the
      // whole import. Otherwise next_preview has saved the current source before calling this.
      if (app.reviewed_sources.empty()) TRY(save_tweak_threshold(app, app.imported_sources));
      refresh_after_import(app);
      return {};
    case HomeWorkflowKind::GridGlyph:
      return open_grid_configuration(app);
    case HomeWorkflowKind::AnimatedGlyph:
    case HomeWorkflowKind::AnimatedGridGlyph:
      break;
  }
  return open_animation_configuration(app, kind);
}

// Gives each key the tried threshold, in the manifest first and then in memory. With a project
// threshold of 128, a value of 140 is stored as an override, while 128 removes the override.
// Without an active manifest it does nothing and succeeds.
Status save_tweak_threshold(TuiApp& app, const std::vector<std::string>& keys) {
  if (!app.active_manifest) return {};
  const uint8_t value = app.tweak_threshold;
  const uint8_t base = app.config.threshold;
  const bool set = value != base;
  // The set drops repeated keys, so each is written once.
  for (const std::string& key : std::set<std::string>(keys.begin(), keys.end())) {
    // Memory changes only after the write succeeds. A failure stops the loop, and keys handled
    // before it keep their new value in both places.
    if (Status written = write_threshold_override(app.manifest_path, key, set, value); !written) {
      return fail(std::move(written).error().context("failed to save threshold for " + key));
    }
    if (set) {
      app.config.threshold_overrides[key] = value;
    } else {
      app.config.threshold_overrides.erase(key);
    }
    note_own_threshold(app, key, set ? std::optional<uint8_t>(value) : std::nullopt);
    // Goes through the whole list, because several entries can come from one source, such as the
    // tiles of a grid.
    for (GlyphEntry& entry : app.glyph_entries) {
      if (entry.source_key != key) continue;
      entry.threshold = value;
      entry.has_threshold_override = set;
    }
  }
  return {};
}

// Replaces the tried threshold, so an unsaved one is lost; past the end of the review it is left
// alone.
void current_image_override(TuiApp& app) {
  if (app.preview_index >= app.reviewed_sources.size()) return;
  app.tweak_threshold = stored_threshold(app, app.reviewed_sources[app.preview_index]);
}

// Moves the focus one button along without wrapping: on the last button, a positive direction
// changes nothing.
void step_tweak_focus(TuiApp& app, HomeWorkflowKind kind, int direction) {
  const auto controls = tweak_controls(kind);
  if (controls.empty()) return;
  auto at = std::find(controls.begin(), controls.end(), app.tweak_focus);
  // The focus may be left on a button this kind does not have; the move then starts from Continue,
  // or from the first button if that is absent too.
  if (at == controls.end())
    at = std::find(controls.begin(), controls.end(), TweakControl::Continue);
  std::size_t position = at == controls.end() ? 0 : static_cast<std::size_t>(at - controls.begin());
  if (direction < 0 && position > 0) --position;
  if (direction > 0 && position + 1 < controls.size()) ++position;
  app.tweak_focus = controls[position];
}

}  // namespace tallowick

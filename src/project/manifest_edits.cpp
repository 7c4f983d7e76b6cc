/*
 * Changes a manifest in memory and, for the functions that take a path, runs that change inside
 * edit_manifest, which holds the manifest's lock from load to save. A change reports failure
 * through its Result; edit_manifest then returns before saving, so a half-changed Manifest is
 * dropped. Threshold and invert overrides are keyed by source, so an animation's overrides are
 * written under its frames' keys and apply to whatever else uses those sources.
 */
#include "project/manifest_edits.h"

#include <algorithm>

#include "base/overloaded.h"
#include "base/path_text.h"

namespace tallowick {

namespace {

void apply_edit(Manifest& manifest, const std::string& key, const SourceOverrideEdit& edit) {
  apply_source_overrides(manifest, key, edit.threshold, edit.clear_threshold, edit.invert);
}

}  // namespace

Status check_grid_dimensions(uint64_t rows, uint64_t cols) {
  if (rows == 0 || cols == 0) return fail("rows and cols must be > 0");
  return {};
}

void apply_source_overrides(Manifest& manifest, const std::string& key,
                            std::optional<uint8_t> threshold, bool clear_threshold,
                            std::optional<bool> invert) {
  // A new threshold wins over clear_threshold; with neither, the existing entry stays.
  if (threshold) {
    manifest.threshold_overrides[key] = *threshold;
  } else if (clear_threshold) {
    manifest.threshold_overrides.erase(key);
  }
  if (invert) {
    // Only true is stored here, so turning inversion off leaves no entry behind.
    if (*invert) {
      manifest.invert_overrides[key] = true;
    } else {
      manifest.invert_overrides.erase(key);
    }
  }
}

Result<std::string> configure_manifest(Manifest& manifest,
                                       const ManifestConfiguration& configuration) {
  return std::visit(
      Overloaded{
          [&](const ManifestConfiguration::Glyph& t) -> Result<std::string> {
            apply_edit(manifest, t.source, t.overrides);
            return t.source;
          },
          [&](const ManifestConfiguration::GridGlyph& t) -> Result<std::string> {
            // Checked before the first change, so a refused layout leaves the manifest as it was.
            TRY(check_grid_dimensions(t.layout.rows, t.layout.cols));
            apply_edit(manifest, t.source, t.overrides);
            // Replaces the whole layout, bleeds included, while a grid animation below keeps the
            // bleeds that the edit leaves out.
            manifest.compositions[t.source] = t.layout;
            return t.source;
          },
          [&](const ManifestConfiguration::Animation& t) -> Result<std::string> {
            auto it = std::find_if(manifest.animations.begin(), manifest.animations.end(),
                                   [&](const AnimationDef& a) { return a.name == t.name; });
            if (it == manifest.animations.end()) return fail("animation not found: " + t.name);
            if (t.fps) {
              // 1 and 30 pass, 0 and 31 fail.
              if (*t.fps < 1 || *t.fps > 30) return fail("fps must be in 1..=30");
              it->fps = *t.fps;
            }
            const bool grid_options = t.rows || t.cols || t.horizontal_bleed || t.vertical_bleed;
            if (it->type == AnimationType::Grid) {
              if (t.rows && t.cols) {
                TRY(check_grid_dimensions(*t.rows, *t.cols));
                it->rows = *t.rows;
                it->cols = *t.cols;
              }
              if (t.horizontal_bleed) it->horizontal_bleed = *t.horizontal_bleed;
              if (t.vertical_bleed) it->vertical_bleed = *t.vertical_bleed;
            } else if (grid_options) {
              // The frame rate may already be changed in memory here; the failure keeps it from
              // being saved.
              return fail("grid dimensions and bleed require a grid animation");
            }
            // A source listed twice gets the same edit twice, which ends in the same state as
            // once.
            for (const std::string& frame : it->frames) apply_edit(manifest, frame, t.overrides);
            return t.name;
          },
      },
      configuration.value);
}

Result<AnimationSummary> configure_project(const std::filesystem::path& manifest_path,
                                           const ManifestConfiguration& configuration) {
  std::string name = TRY(edit_manifest(manifest_path, [&](Manifest& manifest) {
    return configure_manifest(manifest, configuration);
  }));
  return AnimationSummary{display_path(manifest_path), name, std::nullopt, std::nullopt};
}

Result<AnimationSummary> delete_animation(const std::filesystem::path& manifest_path,
                                          const std::string& name) {
  TRY(edit_manifest(manifest_path, [&](Manifest& manifest) -> Status {
    auto removed =
        std::erase_if(manifest.animations, [&](const AnimationDef& a) { return a.name == name; });
    // Turning a count of zero into a failure also makes edit_manifest skip the save. Overrides and
    // compositions of the removed animation's frames stay in the manifest.
    if (removed == 0) return fail("animation not found: " + name);
    return {};
  }));
  return AnimationSummary{display_path(manifest_path), name, std::nullopt, std::nullopt};
}

}  // namespace tallowick

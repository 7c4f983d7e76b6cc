/*
 * Applies the edits of the Glyphs page: threshold and invert overrides, compositions and animation
 * frame rates. An edit takes its target from the selected row, goes to the manifest through
 * rewrite_manifest, and reaches the state in TuiApp only after the write succeeded. Threshold,
 * invert and frame-rate edits then patch that state in place, while composition edits reload the
 * glyphs. A missing selection is reported in app.status, as are write failures of the in-place
 * edits; composition edits return theirs to the caller.
 */
#include "tui/tui_glyph_model_selection_actions.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "tui/tui_app_tasks_refresh.h"
#include "tui/tui_glyph_model.h"
#include "tui/tui_glyph_model_selection_queries.h"

namespace tallowick {
namespace {

constexpr const char* kNoProjectTuning =
    "create a project in Home or relaunch with --manifest before tuning glyphs";
constexpr const char* kNoProjectComposing =
    "create a project in Home or relaunch with --manifest before composing";
constexpr const char* kNoGlyph = "no glyph selected";

std::string quoted(const std::string& name) { return "`" + name + "`"; }

// Holds the manifest's lock from the load to the save; `change` (Manifest&)
// tells whether anything is to be written.
template <class Change>
Result<bool> rewrite_manifest(const std::filesystem::path& manifest_path, Change&& change) {
  // Kept in a named local so that it lives until the function returns. Releasing it between load
  // and save would let another holder of the same lock write in between, and this save would then
  // undo that edit.
  const AdvisoryLock lock = TRY(lock_manifest(manifest_path));
  // Starts from the file and not from app.config, so entries changed on disk since the last load
  // survive the rewrite.
  Manifest manifest = TRY(load_manifest(manifest_path));
  // A false from `change` is a success without a save; callers can tell it from an error, which
  // TRY returns earlier.
  if (!change(manifest)) return false;
  TRY(save_manifest(manifest_path, manifest));
  return true;
}

// The glyph entry a threshold step acts on: a frame's glyph, a plain glyph or a
// tile; none for the other rows and for indexes outside the entries.
std::optional<std::size_t> selected_entry_index(const TuiApp& app) {
  const std::optional<GlyphRow> row = selected_glyph_row(app);
  if (!row) return std::nullopt;
  // The alternatives must all return the same type for std::visit, hence the explicit optionals.
  // The generic last lambda takes the row kinds that carry no entry.
  const std::optional<std::size_t> index = std::visit(
      Overloaded{
          [](const GlyphRow::Frame& frame) { return frame.entry; },
          [](const GlyphRow::Glyph& glyph) { return std::optional<std::size_t>(glyph.entry); },
          [](const GlyphRow::Tile& tile) { return std::optional<std::size_t>(tile.entry); },
          [](const auto&) { return std::optional<std::size_t>(); },
      },
      row->row);
  if (!index || *index >= app.glyph_entries.size()) return std::nullopt;
  return index;
}

// The key a composition edit acts on: a frame's own key, a composition's or a
// tile's key, a plain glyph's source key; none for an animation row.
std::optional<std::string> composition_target(const TuiApp& app) {
  const std::optional<GlyphRow> row = selected_glyph_row(app);
  if (!row) return std::nullopt;
  using Key = std::optional<std::string>;
  // There is no catch-all here, so a new row kind fails to compile until someone decides which key
  // it edits.
  return std::visit(Overloaded{
                        [](const GlyphRow::Animation&) -> Key { return std::nullopt; },
                        [](const GlyphRow::Frame& frame) -> Key { return frame.key; },
                        [&](const GlyphRow::Glyph& glyph) -> Key {
                          if (glyph.entry >= app.glyph_entries.size()) return std::nullopt;
                          return app.glyph_entries[glyph.entry].source_key;
                        },
                        [](const GlyphRow::Composition& c) -> Key { return c.key; },
                        [](const GlyphRow::Tile& tile) -> Key { return tile.key; },
                    },
                    row->row);
}

bool is_target(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The source keys a threshold or invert edit writes; none (with the status
// saying why) without an open project or a selection.
std::optional<std::vector<std::string>> tuning_targets(TuiApp& app) {
  // The project is checked before the selection, so with neither present the status asks for a
  // project.
  if (!app.active_manifest) {
    app.status = kNoProjectTuning;
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> keys = selection_source_keys(app);
  if (!keys) app.status = kNoGlyph;
  return keys;
}

// Writes the manifest once per key, in order, through `write`. The first
// failure becomes the status `failure` + key + ": " + its message and stops the
// loop; keys written before it stay written, and the caller then leaves memory
// as it was.
template <typename Write>
bool write_each_key(TuiApp& app, const std::vector<std::string>& keys, std::string_view failure,
                    Write&& write) {
  for (const std::string& key : keys) {
    // Only success or failure counts, so `write` may return a Status or a Result<bool>; a false
    // held in a Result does not stop the loop.
    if (auto written = write(key); !written) {
      app.status = std::string(failure) + key + ": " + written.error().message();
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- Manifest writers ------------------------------------------------------------

Status write_threshold_override(const std::filesystem::path& manifest_path, const std::string& key,
                                bool set, uint8_t value) {
  // `value` is ignored when `set` is false, and erasing a key without an override does nothing.
  // The file is saved in both cases because the change returns true.
  TRY(rewrite_manifest(manifest_path, [&](Manifest& manifest) {
    if (set) {
      manifest.threshold_overrides[key] = value;
    } else {
      manifest.threshold_overrides.erase(key);
    }
    return true;
  }));
  return {};
}

Status write_composition(const std::filesystem::path& manifest_path, const std::string& key,
                         const std::optional<CompositionDef>& composition) {
  // An empty `composition` means removal; a given one replaces whatever the key held before.
  TRY(rewrite_manifest(manifest_path, [&](Manifest& manifest) {
    if (composition) {
      manifest.compositions[key] = *composition;
    } else {
      manifest.compositions.erase(key);
    }
    return true;
  }));
  return {};
}

Result<bool> remove_animation_entry(const std::filesystem::path& manifest_path,
                                    const std::string& name) {
  // Removes every animation with this name. The result is true when at least one went; with no
  // match the manifest is not saved.
  return rewrite_manifest(manifest_path, [&](Manifest& manifest) {
    return std::erase_if(manifest.animations,
                         [&](const AnimationDef& animation) { return animation.name == name; }) > 0;
  });
}

// ---- Thresholds and invert ---------------------------------------------------------

void adjust_selection_threshold(TuiApp& app, int16_t step) {
  const std::optional<std::size_t> index = selected_entry_index(app);
  if (!index) {
    // The 0 is never stored: without a project, save_threshold_override stops in tuning_targets,
    // which sets the status. With a project open but no entry selected, the key is silently
    // ignored.
    if (!app.active_manifest) save_threshold_override(app, 0);
    return;
  }
  // The selected entry alone sets the starting point, but the new value goes to all source keys of
  // the selection. The arithmetic is done in int so that 255 + 1 and 0 - 1 are clamped to 255 and
  // 0 instead of wrapping. Only the sign of `step` matters.
  const int current = app.glyph_entries[*index].threshold;
  save_threshold_override(app,
                          static_cast<uint8_t>(std::clamp(current + (step > 0 ? 1 : -1), 0, 255)));
}

// A value equal to the base threshold is stored as no override at all. With a base of 128, saving
// 130 writes 130 for each key, while saving 128 erases the keys, so those glyphs follow the base
// again.
void save_threshold_override(TuiApp& app, uint8_t value) {
  const std::optional<std::vector<std::string>> keys = tuning_targets(app);
  if (!keys) return;
  const uint8_t base = app.config.threshold;
  const bool set = value != base;
  // Disk comes first: when a key fails, the return below leaves glyph_entries and app.config
  // untouched.
  if (!write_each_key(app, *keys, "failed to save override for ", [&](const std::string& key) {
        return write_threshold_override(app.manifest_path, key, set, value);
      })) {
    return;
  }
  // Matching goes by source key, so entries cut from the same source change together even if only
  // one of them is selected.
  for (GlyphEntry& entry : app.glyph_entries) {
    if (!is_target(*keys, entry.source_key)) continue;
    entry.threshold = value;
    entry.has_threshold_override = set;
  }
  // Keeps the loaded config in step with the manifest, since nothing is reloaded after this edit.
  for (const std::string& key : *keys) {
    if (set) {
      app.config.threshold_overrides[key] = value;
    } else {
      app.config.threshold_overrides.erase(key);
    }
  }
  app.status =
      set ? "saved threshold override: " + std::to_string(value)
          : "cleared threshold override(s): now using base threshold " + std::to_string(base);
}

void remove_threshold_override(TuiApp& app) {
  const std::optional<std::vector<std::string>> keys = tuning_targets(app);
  if (!keys) return;
  // The 0 is a filler; with `set` false the writer only erases the key.
  if (!write_each_key(app, *keys, "failed to remove override for ", [&](const std::string& key) {
        return write_threshold_override(app.manifest_path, key, false, 0);
      })) {
    return;
  }
  const uint8_t base = app.config.threshold;
  for (GlyphEntry& entry : app.glyph_entries) {
    if (!is_target(*keys, entry.source_key)) continue;
    entry.has_threshold_override = false;
    entry.threshold = base;
  }
  for (const std::string& key : *keys) app.config.threshold_overrides.erase(key);
  app.status = "removed threshold override(s): now using base threshold " + std::to_string(base);
}

// Toggles invert for the whole selection. State 2 means there is nothing to toggle, state 0 turns
// invert on, and any other state clears it.
void save_invert_override(TuiApp& app) {
  const uint8_t current = selection_invert_state(app);
  if (current == 2) {
    app.status = kNoGlyph;
    return;
  }
  const std::optional<std::vector<std::string>> keys = tuning_targets(app);
  if (!keys) return;
  const bool inverted = current == 0;
  if (!write_each_key(app, *keys, "failed to save invert override for ",
                      [&](const std::string& key) {
                        // Off is stored as an absent key, not as false, so the manifest lists
                        // inverted sources only.
                        return rewrite_manifest(app.manifest_path, [&](Manifest& manifest) {
                          if (inverted) {
                            manifest.invert_overrides[key] = true;
                          } else {
                            manifest.invert_overrides.erase(key);
                          }
                          return true;
                        });
                      })) {
    return;
  }
  for (GlyphEntry& entry : app.glyph_entries) {
    if (!is_target(*keys, entry.source_key)) continue;
    entry.invert_override = inverted;
    entry.invert = inverted;
  }
  for (const std::string& key : *keys) {
    if (inverted) {
      app.config.invert_overrides[key] = true;
    } else {
      app.config.invert_overrides.erase(key);
    }
  }
  app.status = inverted ? "saved invert override: on" : "cleared invert override(s): normal colors";
}

// ---- Compositions ---------------------------------------------------------------------

Status create_composition(TuiApp& app) {
  if (!app.active_manifest) {
    app.status = kNoProjectComposing;
    return {};
  }
  const std::optional<std::string> key = composition_target(app);
  if (!key) {
    app.status = kNoGlyph;
    return {};
  }
  // Looks at the loaded config, not at the file. Refusing here keeps a composition with custom
  // sizes from being replaced by the 2x2 default.
  if (app.config.compositions.contains(*key)) {
    app.status = "composition already exists for " + *key + "; press C to remove it first";
    return {};
  }
  TRY(write_composition(app.manifest_path, *key,
                        CompositionDef{2, 2, BleedLevel::Weak, BleedLevel::Off}));
  // The reload follows the write because it has to see the new composition. If it fails, the error
  // is returned with the composition already in the manifest and the row not marked as expanded.
  TRY(reload_glyphs(app));
  app.expanded_compositions.insert(*key);
  // Runs last because the reload and the expanded set may both have changed the rows that the
  // selection index refers to.
  clamp_glyph_selection(app);
  app.status = "created composition for " + *key +
               ": 2x2 (edit [compositions] in tallowick.toml for custom sizes)";
  return {};
}

Status remove_composition(TuiApp& app) {
  if (!app.active_manifest) {
    app.status = kNoProjectComposing;
    return {};
  }
  const std::optional<std::string> key = composition_target(app);
  if (!key) {
    app.status = kNoGlyph;
    return {};
  }
  if (!app.config.compositions.contains(*key)) {
    app.status = "no composition configured for " + *key;
    return {};
  }
  TRY(write_composition(app.manifest_path, *key, std::nullopt));
  // Dropped only once the manifest write has succeeded, but before the reload, so no expansion
  // mark stays behind for a key whose composition is gone.
  app.expanded_compositions.erase(*key);
  TRY(reload_glyphs(app));
  app.status = "removed composition for " + *key;
  return {};
}

// ---- Frame rate -------------------------------------------------------------------------

void update_animation_fps(TuiApp& app, uint8_t fps) {
  // Both an animation row and one of its frame rows select the animation; other rows leave `index`
  // empty and end in the status below.
  const std::optional<GlyphRow> row = selected_glyph_row(app);
  std::optional<std::size_t> index;
  if (row) {
    if (const auto* animation = std::get_if<GlyphRow::Animation>(&row->row)) {
      index = animation->animation;
    } else if (const auto* frame = std::get_if<GlyphRow::Frame>(&row->row)) {
      index = frame->animation;
    }
  }
  if (!index || *index >= app.config.animations.size()) {
    app.status = "no animation selected";
    return;
  }
  // The name links the loaded config to the manifest: the file is read afresh, so its animations
  // need not sit at the same index.
  const std::string name = app.config.animations[*index].name;
  // The lowest stored rate is 1; a request for 0 becomes 1.
  const uint8_t stored = std::max<uint8_t>(fps, 1);
  bool found = false;
  Result<bool> written = rewrite_manifest(app.manifest_path, [&](Manifest& manifest) {
    auto it = std::find_if(manifest.animations.begin(), manifest.animations.end(),
                           [&](const AnimationDef& animation) { return animation.name == name; });
    // Returning false skips the save, and `found` stays false, which leads to the "animation not
    // found" status after the write check.
    if (it == manifest.animations.end()) return false;
    found = true;
    it->fps = stored;
    return true;
  });
  if (!written) {
    app.status = "failed to update fps for " + quoted(name) + ": " + written.error().message();
    return;
  }
  if (!found) {
    app.status = "animation not found: " + quoted(name);
    return;
  }
  // The index still holds, as only the local manifest was changed since it was checked.
  app.config.animations[*index].fps = stored;
  app.status = "updated animation " + quoted(name) + " fps -> " + std::to_string(stored);
}

}  // namespace tallowick

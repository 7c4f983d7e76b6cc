#include "tui/model/selection_actions.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "platform/file_io.h"
#include "tui/model/glyphs.h"
#include "tui/model/open_project.h"
#include "tui/model/reload.h"
#include "tui/model/selection_queries.h"

namespace tallowick {
namespace {

constexpr const char* kNoProjectTuning =
    "create a project in Home or relaunch with --manifest before tuning glyphs";
constexpr const char* kNoProjectComposing =
    "create a project in Home or relaunch with --manifest before composing";
constexpr const char* kNoGlyph = "no glyph selected";

std::string quoted(const std::string& name) { return "`" + name + "`"; }

// Holds the manifest's lock from the load to the save; `change` (Manifest&)
// tells whether anything is to be written. With `known_stamp` (the session's
// stamp of the open manifest): when the manifest still bears it, the stamp of
// this write becomes the known one; a write by someone else since then leaves
// it as it was, so the next edit reloads and shows that write.
template <class Change>
Result<bool> rewrite_manifest(const std::filesystem::path& manifest_path, Change&& change,
                              std::optional<FileStamp>* known_stamp = nullptr) {
  const ManifestLock lock = TRY(lock_session_manifest(manifest_path));
  Manifest manifest = TRY(load_manifest(lock));
  if (!change(manifest)) return false;
  const bool known =
      known_stamp && *known_stamp && file_stamp(manifest_path) == *known_stamp;
  TRY(save_manifest(lock, manifest));
  if (known) *known_stamp = file_stamp(manifest_path);
  return true;
}

// rewrite_manifest for an edit of the open project.
template <class Change>
Result<bool> rewrite_open_manifest(TuiApp& app, Change&& change) {
  return rewrite_manifest(app.manifest_path, std::forward<Change>(change), &app.manifest_stamp);
}

// Sets or clears the threshold override of `key` in the manifest or the
// project config (both hold the same override maps).
template <class Overrides>
void set_threshold_override(Overrides& overrides, const std::string& key, bool set, uint8_t value) {
  if (set) {
    overrides.threshold_overrides[key] = value;
  } else {
    overrides.threshold_overrides.erase(key);
  }
}

// What a selected row is, independent of its place in the list: the place
// moves when a reload adds or drops rows above it.
std::optional<std::string> row_identity(const TuiApp& app, const GlyphRow& row) {
  using Identity = std::optional<std::string>;
  auto entry_key = [&](std::size_t entry) -> Identity {
    if (entry >= app.glyph_entries.size()) return std::nullopt;
    return app.glyph_entries[entry].source_key;
  };
  auto animation_name = [&](std::size_t animation) -> Identity {
    if (animation >= app.config.animations.size()) return std::nullopt;
    return app.config.animations[animation].name;
  };
  return std::visit(
      Overloaded{
          [&](const GlyphRow::Animation& a) -> Identity {
            Identity name = animation_name(a.animation);
            return name ? Identity("animation\n" + *name) : std::nullopt;
          },
          [&](const GlyphRow::Frame& f) -> Identity {
            Identity name = animation_name(f.animation);
            if (!name) return std::nullopt;
            return "frame\n" + *name + "\n" + std::to_string(f.frame) + "\n" + f.key;
          },
          // A source is the same row whether it is a plain glyph or a grid,
          // so a grid made or removed elsewhere keeps it selected.
          [&](const GlyphRow::Glyph& g) -> Identity {
            Identity key = entry_key(g.entry);
            return key ? Identity("source\n" + *key) : std::nullopt;
          },
          [](const GlyphRow::Composition& c) -> Identity { return "source\n" + c.key; },
          [](const GlyphRow::Tile& t) -> Identity { return "tile\n" + t.key; },
      },
      row.row);
}

// Before an edit: under the manifest's lock, the stamp on disk is compared
// with the one the session knows. When the command line or another session
// changed the manifest since, the project is reloaded (after the lock is let
// go, as the reload may rewrite the manifest under it), so the edit starts from
// the values on disk and the page shows them. The selected row, the open
// compositions and animations are kept across the reload. Failures (the lock,
// the reload) become the status line.
enum class CatchUp {
  Current,        // nothing changed on disk, or the reload kept the selected row
  SelectionGone,  // reloaded, and the selected row is no longer in the list
  Failed,
};
CatchUp catch_up_with_manifest(TuiApp& app) {
  if (!app.active_manifest) return CatchUp::Current;
  // Another project at the path is not caught up with: the edit is refused.
  if (!project_still_opened(app)) return CatchUp::Failed;
  bool changed = false;
  {
    Result<ManifestLock> lock = lock_manifest(app.manifest_path);
    if (!lock) {
      app.status = lock.error().message();
      return CatchUp::Failed;
    }
    const std::optional<FileStamp> now = file_stamp(app.manifest_path);
    changed = !now || app.manifest_stamp != now;
  }
  if (!changed) return CatchUp::Current;

  const std::optional<GlyphRow> row = selected_glyph_row(app);
  const std::optional<std::string> selected = row ? row_identity(app, *row) : std::nullopt;
  const std::set<std::string> open_compositions = app.expanded_compositions;
  const std::set<std::string> open_animations = app.expanded_animations;
  std::set<std::string> known_compositions;
  for (const GlyphEntry& entry : app.glyph_entries) {
    if (entry.composition) known_compositions.insert(entry.source_key);
  }
  std::set<std::string> known_animations;
  for (const AnimationDef& animation : app.config.animations) {
    known_animations.insert(animation.name);
  }

  if (Status reloaded = reload_glyphs(app); !reloaded) {
    app.status = reloaded.error().message();
    return CatchUp::Failed;
  }
  // A reload opens everything; what the user had closed stays closed.
  std::erase_if(app.expanded_compositions, [&](const std::string& key) {
    return known_compositions.contains(key) && !open_compositions.contains(key);
  });
  std::erase_if(app.expanded_animations, [&](const std::string& name) {
    return known_animations.contains(name) && !open_animations.contains(name);
  });
  if (!selected) {
    clamp_glyph_selection(app);
    return row ? CatchUp::SelectionGone : CatchUp::Current;
  }
  const std::vector<GlyphRow> rows = build_glyph_rows(app);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (row_identity(app, rows[i]) == selected) {
      app.selected_row = i;
      return CatchUp::Current;
    }
  }
  clamp_glyph_selection(app);
  return CatchUp::SelectionGone;
}

// The glyph entry a threshold step acts on: a frame's glyph, a plain glyph or a
// tile; none for the other rows and for indexes outside the entries.
std::optional<std::size_t> selected_entry_index(const TuiApp& app) {
  const std::optional<GlyphRow> row = selected_glyph_row(app);
  if (!row) return std::nullopt;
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

// The animation of the selected animation or frame row, inside the list.
std::optional<std::size_t> selected_animation_index(const TuiApp& app) {
  const std::optional<GlyphRow> row = selected_glyph_row(app);
  std::optional<std::size_t> index;
  if (row) {
    if (const auto* animation = std::get_if<GlyphRow::Animation>(&row->row)) {
      index = animation->animation;
    } else if (const auto* frame = std::get_if<GlyphRow::Frame>(&row->row)) {
      index = frame->animation;
    }
  }
  if (!index || *index >= app.config.animations.size()) return std::nullopt;
  return index;
}

bool is_target(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The source keys a threshold or invert edit writes; none (with the status
// saying why) without an open project or a selection.
std::optional<std::vector<std::string>> tuning_targets(TuiApp& app) {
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
    if (auto written = write(key); !written) {
      app.status = std::string(failure) + key + ": " + written.error().message();
      return false;
    }
  }
  return true;
}

// A threshold or invert edit of `keys`: `change(overrides, key)` edits the
// override maps of the manifest, written once per key through write_each_key;
// when every key is written, `update(entry)` sets each glyph entry of those
// keys and `change` edits the project config the same way, so memory matches
// the file. Returns false after a failed write (memory left as it was).
template <typename Change, typename Update>
bool write_override_edit(TuiApp& app, const std::vector<std::string>& keys,
                         std::string_view failure, Change&& change, Update&& update) {
  if (!write_each_key(app, keys, failure, [&](const std::string& key) {
        return rewrite_open_manifest(app, [&](Manifest& manifest) {
          change(manifest, key);
          return true;
        });
      })) {
    return false;
  }
  for (GlyphEntry& entry : app.glyph_entries) {
    if (is_target(keys, entry.source_key)) update(entry);
  }
  for (const std::string& key : keys) change(app.config, key);
  return true;
}

}  // namespace

bool catch_up_before_edit(TuiApp& app) {
  const std::optional<std::size_t> animation = selected_animation_index(app);
  const std::optional<std::string> animation_name =
      animation ? std::optional<std::string>(app.config.animations[*animation].name)
                : std::nullopt;
  switch (catch_up_with_manifest(app)) {
    case CatchUp::Current:
      return true;
    case CatchUp::SelectionGone:
      // Renamed or removed elsewhere: the page now shows what is on disk.
      app.status = animation_name ? "animation not found: " + quoted(*animation_name)
                                  : std::string(kNoGlyph);
      return false;
    case CatchUp::Failed:
      break;
  }
  return false;
}

// ---- Manifest writers ------------------------------------------------------------

Status write_threshold_override(const std::filesystem::path& manifest_path, const std::string& key,
                                bool set, uint8_t value) {
  TRY(rewrite_manifest(manifest_path, [&](Manifest& manifest) {
    set_threshold_override(manifest, key, set, value);
    return true;
  }));
  return {};
}

Status write_composition(const std::filesystem::path& manifest_path, const std::string& key,
                         const std::optional<CompositionDef>& composition) {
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
  return rewrite_manifest(manifest_path, [&](Manifest& manifest) {
    return std::erase_if(manifest.animations,
                         [&](const AnimationDef& animation) { return animation.name == name; }) > 0;
  });
}

// ---- Thresholds and invert ---------------------------------------------------------

void adjust_selection_threshold(TuiApp& app, int16_t step) {
  if (!catch_up_before_edit(app)) return;
  const std::optional<std::size_t> index = selected_entry_index(app);
  if (!index) {
    if (!app.active_manifest) save_threshold_override(app, 0);
    return;
  }
  const int current = app.glyph_entries[*index].threshold;
  save_threshold_override(app,
                          static_cast<uint8_t>(std::clamp(current + (step > 0 ? 1 : -1), 0, 255)));
}

void save_threshold_override(TuiApp& app, uint8_t value) {
  if (!catch_up_before_edit(app)) return;
  const std::optional<std::vector<std::string>> keys = tuning_targets(app);
  if (!keys) return;
  const uint8_t base = app.config.threshold;
  const bool set = value != base;
  if (!write_override_edit(
          app, *keys, "failed to save override for ",
          [&](auto& overrides, const std::string& key) {
            set_threshold_override(overrides, key, set, value);
          },
          [&](GlyphEntry& entry) {
            entry.threshold = value;
            entry.has_threshold_override = set;
          })) {
    return;
  }
  app.status =
      set ? "saved threshold override: " + std::to_string(value)
          : "cleared threshold override(s): now using base threshold " + std::to_string(base);
}

void remove_threshold_override(TuiApp& app) {
  if (!catch_up_before_edit(app)) return;
  const std::optional<std::vector<std::string>> keys = tuning_targets(app);
  if (!keys) return;
  const uint8_t base = app.config.threshold;
  if (!write_override_edit(
          app, *keys, "failed to remove override for ",
          [&](auto& overrides, const std::string& key) {
            set_threshold_override(overrides, key, false, 0);
          },
          [&](GlyphEntry& entry) {
            entry.has_threshold_override = false;
            entry.threshold = base;
          })) {
    return;
  }
  app.status = "removed threshold override(s): now using base threshold " + std::to_string(base);
}

void save_invert_override(TuiApp& app) {
  if (!catch_up_before_edit(app)) return;
  const uint8_t current = selection_invert_state(app);
  if (current == 2) {
    app.status = kNoGlyph;
    return;
  }
  const std::optional<std::vector<std::string>> keys = tuning_targets(app);
  if (!keys) return;
  const bool inverted = current == 0;
  if (!write_override_edit(
          app, *keys, "failed to save invert override for ",
          [&](auto& overrides, const std::string& key) {
            if (inverted) {
              overrides.invert_overrides[key] = true;
            } else {
              overrides.invert_overrides.erase(key);
            }
          },
          [&](GlyphEntry& entry) {
            entry.invert_override = inverted;
            entry.invert = inverted;
          })) {
    return;
  }
  app.status = inverted ? "saved invert override: on" : "cleared invert override(s): normal colors";
}

// ---- Compositions ---------------------------------------------------------------------

Status create_composition(TuiApp& app) {
  if (!app.active_manifest) {
    app.status = kNoProjectComposing;
    return {};
  }
  if (!catch_up_before_edit(app)) return {};
  const std::optional<std::string> key = composition_target(app);
  if (!key) {
    app.status = kNoGlyph;
    return {};
  }
  if (app.config.compositions.contains(*key)) {
    app.status = "composition already exists for " + *key + "; press C to remove it first";
    return {};
  }
  TRY(write_composition(app.manifest_path, *key,
                        CompositionDef{2, 2, BleedLevel::Weak, BleedLevel::Off}));
  TRY(reload_glyphs(app));
  app.expanded_compositions.insert(*key);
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
  if (!catch_up_before_edit(app)) return {};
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
  app.expanded_compositions.erase(*key);
  TRY(reload_glyphs(app));
  app.status = "removed composition for " + *key;
  return {};
}

// ---- Frame rate -------------------------------------------------------------------------

void update_animation_fps(TuiApp& app, uint8_t fps) {
  if (!catch_up_before_edit(app)) return;
  const std::optional<std::size_t> index = selected_animation_index(app);
  if (!index) {
    app.status = "no animation selected";
    return;
  }
  const std::string name = app.config.animations[*index].name;
  const uint8_t stored = std::max<uint8_t>(fps, 1);
  bool found = false;
  Result<bool> written = rewrite_open_manifest(app, [&](Manifest& manifest) {
    auto it = std::find_if(manifest.animations.begin(), manifest.animations.end(),
                           [&](const AnimationDef& animation) { return animation.name == name; });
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
  app.config.animations[*index].fps = stored;
  app.status = "updated animation " + quoted(name) + " fps -> " + std::to_string(stored);
}

}  // namespace tallowick

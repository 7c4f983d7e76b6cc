// The Glyphs list built from the state, and the selection kept in it.
#include "tui/model/glyphs.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "base/overloaded.h"

namespace tallowick {

namespace {

constexpr std::string_view kComposeMarker = "#compose:";

// rows x emitted columns of a tile's grid, at least 1, saturating instead of
// wrapping: a hostile manifest must not make a group look small.
std::size_t group_size(const GlyphComposition& composition) {
  // Starts at 1 so that a grid with a zero side still moves the row builder past its tile; a size
  // of 0 would leave its loop on the same entry forever.
  uint64_t count = 1;
  if (composition.rows != 0 && composition.cols != 0) {
    // Dividing first finds the overflow without causing it: 3 x 4 gives 12, while 3 rows by 2^63
    // columns exceeds the limit and gives the maximum.
    count = composition.cols > std::numeric_limits<uint64_t>::max() / composition.rows
                ? std::numeric_limits<uint64_t>::max()
                : composition.rows * composition.cols;
  }
  // Where size_t is narrower than 64 bits, a plain cast would cut off the high bits and could turn
  // a huge count into a small one.
  return count > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                         : static_cast<std::size_t>(count);
}

// A wrapped sum of start and group size would put the group's end before its start and send the
// row builder backwards.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

// The first matching entry wins. Without a match the frame still gets its row, just with no entry
// attached.
std::optional<std::size_t> frame_entry(const std::vector<GlyphEntry>& entries, bool grid,
                                       const std::string& key) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (matches_composition_key(entries[i], grid, key)) return i;
  }
  return std::nullopt;
}

// The source key a non-animation row stands for, when its entry exists.
std::optional<std::string> row_source(const TuiApp& app, const GlyphRow& row) {
  // Animation and frame rows fall through to the last, generic case and give none; callers that
  // need a frame's key take it from the row first.
  return std::visit(
      Overloaded{
          [&](const GlyphRow::Glyph& glyph) -> std::optional<std::string> {
            if (glyph.entry >= app.glyph_entries.size()) return std::nullopt;
            return app.glyph_entries[glyph.entry].source_key;
          },
          [](const GlyphRow::Composition& c) -> std::optional<std::string> { return c.key; },
          [](const GlyphRow::Tile& tile) -> std::optional<std::string> { return tile.key; },
          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
      },
      row.row);
}

// Adds `key` to `set`, or removes it when it was there.
void toggle(std::set<std::string>& set, const std::string& key) {
  // The erase returns how many keys it removed, so 0 means the key was absent and has to be added.
  if (!set.erase(key)) set.insert(key);
}

}  // namespace

// Rows refer to animations and entries by index, so a list is good only until either vector
// changes. Callers build a new one for each question instead of keeping it.
std::vector<GlyphRow> build_glyph_rows(const TuiApp& app) {
  const std::vector<AnimationDef>& animations = app.config.animations;
  const std::vector<GlyphEntry>& entries = app.glyph_entries;
  std::vector<GlyphRow> rows;

  std::set<std::string, std::less<>> frame_sources;
  for (const AnimationDef& animation : animations) {
    for (const std::string& frame : animation.frames) {
      // Frames are reduced to their source: a frame "a.png#compose:2x3:0:1" adds "a.png", which
      // takes all tiles of that source out of the lower part of the list.
      frame_sources.insert(compose_key_base_source(frame));
    }
  }

  for (std::size_t i = 0; i < animations.size(); ++i) {
    const AnimationDef& animation = animations[i];
    rows.emplace_back(GlyphRow::Animation{i});
    // Open animations are remembered by name, not index, so the state does not shift when the
    // order changes.
    if (!app.expanded_animations.contains(animation.name)) continue;
    const bool grid = animation.type == AnimationType::Grid;
    for (std::size_t j = 0; j < animation.frames.size(); ++j) {
      const std::string& key = animation.frames[j];
      rows.emplace_back(GlyphRow::Frame{i, j, key, frame_entry(entries, grid, key)});
    }
  }

  std::size_t e = 0;
  while (e < entries.size()) {
    const GlyphEntry& entry = entries[e];
    // Glyphs made from animation frames are listed under their animation only.
    if (frame_sources.contains(entry.source_key) || frame_sources.contains(entry.source_file)) {
      ++e;
      continue;
    }
    if (!entry.composition) {
      rows.emplace_back(GlyphRow::Glyph{e});
      ++e;
      continue;
    }
    const GlyphComposition& tile = *entry.composition;
    // Tiles of a group whose first tile was found are skipped below in one step, so a later tile
    // arriving here has no composition row to belong to.
    if (tile.row != 0 || tile.col != 0) {
      ++e;
      continue;
    }
    const std::size_t count = group_size(tile);
    const std::string& key = entry.source_key;
    // The configured grid size, where there is one, replaces the tile's for display; the group's
    // extent still comes from the tile itself.
    uint64_t shown_rows = tile.rows;
    uint64_t shown_cols = tile.cols;
    if (auto it = app.config.compositions.find(key); it != app.config.compositions.end()) {
      shown_rows = it->second.rows;
      shown_cols = it->second.cols;
    }
    rows.emplace_back(GlyphRow::Composition{shown_rows, shown_cols, tile.cols, e, key});
    // Relies on the tiles of one source standing next to each other. A 2 x 3 grid starting at
    // entry 4 covers entries 4 to 9, cut short at the end of the list.
    const std::size_t end = std::min(saturating_add(e, count), entries.size());
    if (app.expanded_compositions.contains(key)) {
      for (std::size_t t = e; t < end; ++t) {
        const auto& position = entries[t].composition;
        if (!position) continue;
        rows.emplace_back(GlyphRow::Tile{t, position->row, position->col, key});
      }
    }
    // Jumps over the whole group whether it is open or closed, so its tiles are not looked at
    // again as entries of their own.
    e = end;
  }
  return rows;
}

void clamp_glyph_selection(TuiApp& app) {
  const std::size_t count = build_glyph_rows(app).size();
  // The empty list is handled apart because count - 1 would wrap to the largest index.
  app.selected_row = count == 0 ? 0 : std::min(app.selected_row, count - 1);
}

std::optional<GlyphRow> selected_glyph_row(const TuiApp& app) {
  std::vector<GlyphRow> rows = build_glyph_rows(app);
  if (rows.empty()) return std::nullopt;
  return std::move(rows[std::min(app.selected_row, rows.size() - 1)]);
}

const AnimationDef* selected_animation(const TuiApp& app) {
  std::optional<GlyphRow> row = selected_glyph_row(app);
  if (!row) return nullptr;
  const std::vector<AnimationDef>& animations = app.config.animations;
  // Returns a pointer into the configuration's animations, so it must not be kept across a reload
  // or an edit of that vector.
  auto at = [&](std::size_t index) -> const AnimationDef* {
    return index < animations.size() ? &animations[index] : nullptr;
  };
  if (const auto* animation = std::get_if<GlyphRow::Animation>(&row->row)) {
    return at(animation->animation);
  }
  if (const auto* frame = std::get_if<GlyphRow::Frame>(&row->row)) return at(frame->animation);
  std::optional<std::string> source = row_source(app, *row);
  if (!source) return nullptr;
  // The marker is part of the prefix, so source "a.png" matches "a.png#compose:2x3:0:1" but not a
  // frame of "a.png.bak".
  const std::string tile_prefix = *source + std::string(kComposeMarker);
  for (const AnimationDef& animation : animations) {
    for (const std::string& frame : animation.frames) {
      if (frame == *source || frame.starts_with(tile_prefix)) return &animation;
    }
  }
  return nullptr;
}

void activate_selected_row(TuiApp& app) {
  std::optional<GlyphRow> row = selected_glyph_row(app);
  if (!row) return;
  if (const auto* animation = std::get_if<GlyphRow::Animation>(&row->row)) {
    if (animation->animation >= app.config.animations.size()) return;
    toggle(app.expanded_animations, app.config.animations[animation->animation].name);
  } else if (const auto* composition = std::get_if<GlyphRow::Composition>(&row->row)) {
    toggle(app.expanded_compositions, composition->key);
  } else if (const auto* tile = std::get_if<GlyphRow::Tile>(&row->row)) {
    // Tile rows exist only while their composition's key is in the set, so this toggle closes it.
    toggle(app.expanded_compositions, tile->key);
  } else {
    return;
  }
  // Closing removes rows, and the index may now lie past the end. With a composition at row 3 and
  // its six tiles at rows 4 to 9, closing it from row 9 leaves four rows and selects row 3.
  clamp_glyph_selection(app);
}

void settle_glyphs_focus(TuiApp& app) {
  if (!app.active_manifest || build_glyph_rows(app).empty()) app.glyphs_focus = GlyphsFocus::List;
}

std::optional<std::vector<std::string>> selection_source_keys(const TuiApp& app) {
  std::optional<GlyphRow> row = selected_glyph_row(app);
  if (!row) return std::nullopt;
  using Keys = std::optional<std::vector<std::string>>;
  return std::visit(
      Overloaded{
          [&](const GlyphRow::Animation& animation) -> Keys {
            if (animation.animation >= app.config.animations.size()) return std::nullopt;
            const auto& frames = app.config.animations[animation.animation].frames;
            // The set both drops repeats and sorts: frames b, a, b give a, b. An animation without
            // frames gives an empty list, which differs from none.
            std::set<std::string> distinct(frames.begin(), frames.end());
            return std::vector<std::string>(distinct.begin(), distinct.end());
          },
          [](const GlyphRow::Frame& frame) -> Keys {
            // An edit on one frame therefore reaches the whole source, while an animation row
            // above passes its frame keys on unreduced.
            return std::vector<std::string>{compose_key_base_source(frame.key)};
          },
          [&](const GlyphRow::Glyph& glyph) -> Keys {
            if (glyph.entry >= app.glyph_entries.size()) return std::nullopt;
            return std::vector<std::string>{app.glyph_entries[glyph.entry].source_key};
          },
          [](const GlyphRow::Composition& composition) -> Keys {
            return std::vector<std::string>{composition.key};
          },
          [](const GlyphRow::Tile&) -> Keys { return std::nullopt; },
      },
      row->row);
}

bool selection_has_targets(const TuiApp& app) { return selection_source_keys(app).has_value(); }

std::optional<std::string> selected_source_key(const TuiApp& app) {
  std::optional<GlyphRow> row = selected_glyph_row(app);
  if (!row) return std::nullopt;
  // Handled before the shared helper, which gives none for frames. The key keeps its tile part
  // here, unlike in the list of edit targets.
  if (const auto* frame = std::get_if<GlyphRow::Frame>(&row->row)) return frame->key;
  return row_source(app, *row);
}

}  // namespace tallowick

// The open project's glyphs as the terminal UI holds them, and the Glyphs list
// made from them.
//
// Glyph entries are built from the build's processed glyphs with the threshold
// and invert overrides of their source. The Glyphs list (animations with their
// frames, plain glyphs, grid compositions with their tiles) is never stored: it
// is rebuilt from the state whenever it is needed, and the selection is one row
// index into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "font_build/processed_glyph.h"
#include "project/manifest.h"
#include "project/project.h"
#include "tui/app/app.h"
#include "tui/model/codepoints.h"  // compose_key_base_source

namespace tallowick {

// ---- Glyph entries --------------------------------------------------------------

// One entry per processed glyph, in order, each glyph moved in whole. Overrides
// are looked up by the glyph's source key (never its glyph key), so every tile
// of one grid source shares its source's threshold and invert flag:
// has_threshold_override / threshold come from `threshold_overrides`, else the
// project threshold; invert_override and invert both take the stored invert
// value, else false.
std::vector<GlyphEntry> collect_reload_glyph_entries(
    std::vector<ProcessedGlyph> glyphs, const std::map<std::string, uint8_t>& threshold_overrides,
    uint8_t threshold, const std::map<std::string, bool>& invert_overrides);

// The same fold with the overrides and threshold of `config`.
std::vector<GlyphEntry> collect_scanned_glyph_entries(std::vector<ProcessedGlyph> glyphs,
                                                      const ProjectConfig& config);

// The threshold in effect for each key, in the keys' order: the threshold of
// the first glyph entry with that source key, else the project's override for
// the key, else the project threshold.
std::vector<uint8_t> collect_row_override_values(const std::vector<std::string>& keys,
                                                 const TuiApp& app);

// ---- Source keys ------------------------------------------------------------------

// The first entry whose source key equals `key` byte for byte, or null.
const GlyphEntry* find_glyph_entry_by_source_key(const std::vector<GlyphEntry>& entries,
                                                 std::string_view key);

// Whether `entry` is the glyph that shows the animation frame `frame_key`; `grid`
// tells that the frame's animation is a grid animation. A standard frame key
// without "#compose:" matches only a plain glyph with that glyph key; otherwise
// the glyph key or the source key may equal the frame key, or both may parse as
// tile keys naming the same source, grid and position (so "+1" and "01" find
// the tile written "1").
bool matches_composition_key(const GlyphEntry& entry, bool grid, std::string_view frame_key);

// The source key the selected row stands for: a frame's key as stored in its
// animation, a glyph's source key, or the composition's key for a composition
// or one of its tiles; none for an animation row or an empty list.
std::optional<std::string> selected_source_key(const TuiApp& app);

// ---- Rows and selection ------------------------------------------------------------

// The Glyphs list in display order: every animation in manifest order, each
// followed by its frames when its name is in `expanded_animations`; then the
// glyph entries in list order, leaving out every entry whose source key or
// glyph key is the source of some animation frame. A plain glyph is one row; a
// grid source is one composition row at its first tile (row 0, column 0),
// followed by its tiles when its key is in `expanded_compositions`. Tiles whose
// first tile is missing give no row.
std::vector<GlyphRow> build_glyph_rows(const TuiApp& app);

// Keeps `selected_row` inside the list (0 for an empty list).
void clamp_glyph_selection(TuiApp& app);

// The selected row (the index clamped to the last row, not stored), or none
// for an empty list.
std::optional<GlyphRow> selected_glyph_row(const TuiApp& app);

// The animation of the selection: for an animation or frame row its animation;
// for any other row the first animation with a frame equal to the row's source
// key or beginning with it followed by "#compose:". Null when there is none.
const AnimationDef* selected_animation(const TuiApp& app);

// Enter on the Glyphs list: opens or closes the selected animation, or the
// selected composition (a tile closes its own composition); then the selection
// is clamped. Glyph and frame rows do nothing.
void activate_selected_row(TuiApp& app);

// Moves the Glyphs focus to the list when there is nothing else to focus: no
// project open, or an empty list.
void settle_glyphs_focus(TuiApp& app);

// The source keys the selection's edits act on: an animation's distinct frame
// keys in ascending byte order; the base source of a frame's key; a glyph's
// source key; a composition's key. None for a tile row, no row, or an index
// outside its list.
std::optional<std::vector<std::string>> selection_source_keys(const TuiApp& app);

// Whether selection_source_keys gives a list (an empty one counts).
bool selection_has_targets(const TuiApp& app);

}  // namespace tallowick

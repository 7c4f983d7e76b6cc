/*
 * Builds the text of the glyph list, one styled line for each row and in the same order, so a
 * line's position is also its row's position. glyph_list_lines picks a layout by the kind of row
 * and looks up names, overrides and expanded state in TuiApp, checking each index first because
 * rows refer to entries and animations by number. The code point column is filled from the glyph
 * lock, or with a placeholder worked out once for the whole list.
 */
#include "tui/glyphs/drawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "tui/model/selection_queries.h"
#include "tui/model/source_keys.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using term::Span;
using term::Style;

// "U+" and a dash for each digit of the widest code point the column shows (the
// project's first one or one of the lock's), so the names stay in line.
std::string unassigned_codepoint_text(const TuiApp& app) {
  uint32_t widest = app.config.codepoint_start;
  for (const auto& [key, codepoint] : app.glyph_lock_codepoints) {
    widest = std::max(widest, codepoint);
  }
  // Taking 2 off the length removes the "U+" and leaves the digits: if the widest is "U+E000", six
  // characters long, the placeholder is "U+----".
  return "U+" + std::string(format_codepoint(widest).size() - 2, '-');
}

// The code point the glyph lock holds for the entry's glyph, else the
// placeholder: a glyph gets its code point from a build, and any number made up
// before that (say, from the row's position) may well be another glyph's.
std::string entry_codepoint_text(const TuiApp& app, std::size_t index,
                                 const std::string& unassigned) {
  if (index < app.glyph_entries.size()) {
    // The lock is keyed by the entry's source file, not by its glyph name or its place in the
    // list.
    const auto it = app.glyph_lock_codepoints.find(app.glyph_entries[index].source_file);
    if (it != app.glyph_lock_codepoints.end()) return format_codepoint(it->second);
  }
  return unassigned;
}

Span expand_marker(bool expanded, Color accent) {
  return Span(expanded ? "[-]" : "[+]", term::fg(accent));
}

const char* type_text(AnimationType type) {
  return type == AnimationType::Grid ? "Grid" : "Standard";
}

// An index past the entries counts as not overridden, so a tile row without an entry gets no mark.
bool overridden(const TuiApp& app, std::size_t index) {
  return index < app.glyph_entries.size() && app.glyph_entries[index].has_threshold_override;
}

}  // namespace

std::vector<term::Line> glyph_list_lines(const std::vector<GlyphRow>& rows, const TuiApp& app,
                                         Color accent, Color muted) {
  const Style yellow = term::fg(Color::Yellow);
  const Style muted_style = term::fg(muted);
  // Worked out before the loop because it walks the whole lock; doing so for each row would repeat
  // the same walk.
  const std::string unassigned = unassigned_codepoint_text(app);
  std::vector<term::Line> lines;
  lines.reserve(rows.size());
  for (const GlyphRow& row : rows) {
    std::vector<Span> spans;
    if (const auto* a = std::get_if<GlyphRow::Animation>(&row.row)) {
      // An animation index past the config still adds an empty line; skipping it would shift the
      // lines below away from their rows.
      if (a->animation >= app.config.animations.size()) {
        lines.emplace_back(std::move(spans));
        continue;
      }
      const AnimationDef& def = app.config.animations[a->animation];
      spans = {expand_marker(app.expanded_animations.contains(def.name), accent),
               Span(" "),
               Span(" @", term::fg(Color::Magenta)),
               Span(" "),
               Span(def.name, term::fg(Color::White).with_modifier(Modifier::BOLD)),
               Span(" "),
               Span(fmt::format("({}, {} fps, {} frames, {}, th {})", type_text(def.type), def.fps,
                               def.frames.size(), grayscale_label(def.grayscale_processing),
                               threshold_summary_text(app, def)),
                    muted_style)};
    } else if (const auto* c = std::get_if<GlyphRow::Composition>(&row.row)) {
      // The "+" marks a key in the animation's frame set, and two spaces take its place otherwise
      // to keep the columns in line.
      spans = {
          Span(app.animation_frame_set.contains(c->key) ? " +" : "  ", yellow),
          expand_marker(app.expanded_compositions.contains(c->key), accent),
          Span(" "),
          Span(source_file_name(c->key), term::fg(Color::White)),
          Span(" "),
          Span("(grid " + std::to_string(c->rows) + "x" + std::to_string(c->cols) + ")", yellow)};
    } else if (const auto* t = std::get_if<GlyphRow::Tile>(&row.row)) {
      // Without an entry the name is empty, but the tile keeps its line, placeholder and position.
      const std::string name =
          t->entry < app.glyph_entries.size() ? app.glyph_entries[t->entry].glyph_name : "";
      // Row and column are stored from 0 and shown from 1: row 0, column 1 reads "[r1,c2]".
      spans = {Span(overridden(app, t->entry) ? " *" : "  ", yellow), Span("    "),
               Span(entry_codepoint_text(app, t->entry, unassigned) + " ", muted_style),
               Span("[r" + std::to_string(t->row + 1) + ",c" + std::to_string(t->col + 1) + "] " +
                    name)};
    } else if (const auto* f = std::get_if<GlyphRow::Frame>(&row.row)) {
      // A frame may have no entry, or one past the list. Both show as "missing", while a frame
      // whose entry has no locked code point shows the placeholder.
      const bool has_entry = f->entry && *f->entry < app.glyph_entries.size();
      spans = {
          Span(app.animation_frame_set.contains(f->key) ? " +" : "  ", yellow), Span("    "),
          Span(fmt::format("f{} ", f->frame + 1), muted_style),
          Span((has_entry ? entry_codepoint_text(app, *f->entry, unassigned) : "missing") + " ",
               muted_style),
          Span(source_file_name(f->key))};
    } else if (const auto* g = std::get_if<GlyphRow::Glyph>(&row.row)) {
      const GlyphEntry* entry =
          g->entry < app.glyph_entries.size() ? &app.glyph_entries[g->entry] : nullptr;
      // There is room for one mark, and the override is tested first: a glyph that is overridden
      // and also in the frame set shows "*", not "+".
      const char* marker = "  ";
      if (entry != nullptr && entry->has_threshold_override) {
        marker = " *";
      } else if (entry != nullptr && app.animation_frame_set.contains(entry->source_key)) {
        marker = " +";
      }
      spans = {Span(marker, yellow),
               Span(fmt::format(" {} ", entry_codepoint_text(app, g->entry, unassigned)), muted_style),
               Span(entry != nullptr ? entry->glyph_name : "")};
    }
    // A row that matched none of the kinds arrives here with no spans and still adds its line.
    lines.emplace_back(std::move(spans));
  }
  return lines;
}

}  // namespace tallowick

// Small glyph entries and animations for the Glyphs-list tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "project/manifest.h"
#include "tui/app/app.h"

namespace tallowick::testing {

// A plain glyph whose glyph key and source key are `key`.
inline GlyphEntry plain_entry(const std::string& key, uint8_t threshold = 64) {
  GlyphEntry entry;
  entry.source_path = "images/" + key;
  entry.source_file = key;
  entry.source_key = key;
  entry.glyph_name = "glyph_" + key;
  entry.threshold = threshold;
  return entry;
}

// One tile of the grid source `key`: `rows` logical rows, `cols` emitted columns.
inline GlyphEntry tile_entry(const std::string& key, uint64_t rows, uint64_t cols, uint64_t row,
                             uint64_t col) {
  GlyphEntry entry = plain_entry(key);
  entry.source_file = key + "#compose:" + std::to_string(rows) + "x" + std::to_string(cols) + ":" +
                      std::to_string(row) + ":" + std::to_string(col);
  entry.composition = GlyphComposition{rows, cols, row, col};
  return entry;
}

// Every tile of a grid source, row by row.
inline std::vector<GlyphEntry> grid_entries(const std::string& key, uint64_t rows, uint64_t cols) {
  std::vector<GlyphEntry> entries;
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) entries.push_back(tile_entry(key, rows, cols, r, c));
  }
  return entries;
}

inline AnimationDef animation(const std::string& name, AnimationType type,
                              std::vector<std::string> frames, uint8_t fps = 8) {
  AnimationDef def;
  def.name = name;
  def.type = type;
  def.fps = fps;
  def.frames = std::move(frames);
  return def;
}

}  // namespace tallowick::testing

namespace tallowick {

// Readable rows in test failures.
inline void PrintTo(const GlyphRow& row, std::ostream* os) {
  if (auto* a = std::get_if<GlyphRow::Animation>(&row.row)) {
    *os << "Animation{" << a->animation << "}";
  } else if (auto* f = std::get_if<GlyphRow::Frame>(&row.row)) {
    *os << "Frame{" << f->animation << ", " << f->frame << ", " << f->key << ", ";
    if (f->entry) {
      *os << *f->entry;
    } else {
      *os << "none";
    }
    *os << "}";
  } else if (auto* g = std::get_if<GlyphRow::Glyph>(&row.row)) {
    *os << "Glyph{" << g->entry << "}";
  } else if (auto* c = std::get_if<GlyphRow::Composition>(&row.row)) {
    *os << "Composition{" << c->rows << "x" << c->cols << ", emitted " << c->emitted_cols
        << ", entry " << c->entry << ", " << c->key << "}";
  } else if (auto* t = std::get_if<GlyphRow::Tile>(&row.row)) {
    *os << "Tile{" << t->entry << ", " << t->row << ":" << t->col << ", " << t->key << "}";
  }
}

}  // namespace tallowick

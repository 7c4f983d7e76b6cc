// The glyph list cut into sequences before code points are assigned: every
// standard glyph alone, all tiles of one grid source together (they receive one
// contiguous run of code points).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "font_build/processed_glyph.h"
#include "install/glyph_lock_records.h"

namespace tallowick {

// The glyph lock's entries by `source_file`, ordered by byte-wise key comparison.
using GlyphLockEntryMap = std::map<std::string, GlyphLockEntry>;

struct GlyphSequence {
  uint64_t start = 0;   // index of its first glyph
  uint64_t count = 0;   // 1, or rows x emitted columns for a grid
  bool locked = false;  // every glyph keeps its locked code point
  bool is_composition = false;

  bool operator==(const GlyphSequence&) const = default;
};

struct GlyphSequences {
  std::vector<GlyphSequence> sequences;  // covering the glyph list in order
  uint64_t needed = 0;                   // glyphs that need a new code point
};

// Checks that every grid stands complete and in row-major order, and decides
// which sequences keep their code points from the lock.
Result<GlyphSequences> build_glyph_sequences(std::span<const ProcessedGlyph> glyphs,
                                             const GlyphLockEntryMap& entries);

// "composition grid too large for " + the tile's source key.
Error composition_too_large_error(const ProcessedGlyph& first_tile);

}  // namespace tallowick

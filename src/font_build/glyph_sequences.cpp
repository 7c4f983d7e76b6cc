/*
 * Cuts the glyph list into sequences in a single pass, checking each grid before its tiles are
 * grouped, and counts the glyphs that need new code points. A grid is all or nothing: one tile
 * without a lock entry, or one gap in the run, makes the whole grid unlocked. The first error ends
 * the pass and no sequences are returned.
 */
#include "font_build/glyph_sequences.h"

#include "project/codepoint.h"

namespace tallowick {
namespace {

// Whether every tile has a lock entry and their code points form one
// ascending run without gaps, in tile order.
Result<bool> grid_is_locked(std::span<const ProcessedGlyph> tiles,
                            const GlyphLockEntryMap& entries) {
  if (entries.empty()) return false;
  std::vector<const GlyphLockEntry*> found;
  found.reserve(tiles.size());
  for (const ProcessedGlyph& tile : tiles) {
    const auto it = entries.find(tile.source_file);
    if (it == entries.end()) return false;
    found.push_back(&it->second);
  }
  uint64_t first = 0;
  bool locked = true;
  for (size_t k = 0; k < found.size(); ++k) {
    // Parsing goes on after a mismatch, so an unreadable code point in a later tile is still an
    // error. With 0xE000, 0xE001, 0xE003 the third is compared with 0xE002 and the grid is not
    // locked.
    const uint32_t cp = TRY(parse_codepoint_start(found[k]->codepoint));
    if (k == 0) first = cp;
    if (cp != first + k) locked = false;
  }
  return locked;
}

}  // namespace

Error composition_too_large_error(const ProcessedGlyph& first_tile) {
  return Error("composition grid too large for " + first_tile.source_key);
}

Result<GlyphSequences> build_glyph_sequences(std::span<const ProcessedGlyph> glyphs,
                                             const GlyphLockEntryMap& entries) {
  GlyphSequences out;
  uint64_t i = 0;
  while (i < glyphs.size()) {
    const ProcessedGlyph& glyph = glyphs[i];
    if (!glyph.composition) {
      const bool locked = entries.contains(glyph.source_file);
      if (!locked) ++out.needed;
      out.sequences.push_back({i, 1, locked, false});
      ++i;
      continue;
    }
    const GlyphComposition& grid = *glyph.composition;
    const std::string& key = glyph.source_key;
    if (grid.row != 0 || grid.col != 0) {
      return fail("composition tile ordering is invalid for " + key +
                  " (first tile must be row=0,col=0)");
    }
    uint64_t n = 0;
    if (__builtin_mul_overflow(grid.rows, grid.cols, &n)) {
      return fail(composition_too_large_error(glyph));
    }
    // Compared with the glyphs left rather than as i + n, a sum that could wrap for a huge n.
    if (n > glyphs.size() - i) {
      return fail("composition glyph count mismatch for " + key + ": expected " +
                  std::to_string(n) + " tiles");
    }
    for (uint64_t k = 0; k < n; ++k) {
      const ProcessedGlyph& tile = glyphs[i + k];
      if (!tile.composition) return fail("composition glyph sequence interrupted for " + key);
      const GlyphComposition& at = *tile.composition;
      // Row-major order: with 3 columns, k = 4 must be row 1, column 1.
      if (tile.source_key != key || at.rows != grid.rows || at.cols != grid.cols ||
          at.row != k / grid.cols || at.col != k % grid.cols) {
        return fail("composition glyph sequence ordering mismatch for " + key);
      }
    }
    const bool locked = TRY(grid_is_locked(glyphs.subspan(i, n), entries));
    if (!locked) {
      // All n tiles are counted, even those with a lock entry, since the grid needs one new run as
      // a whole.
      if (__builtin_add_overflow(out.needed, n, &out.needed)) {
        return fail("glyph count is too large to allocate");
      }
    }
    out.sequences.push_back({i, n, locked, true});
    i += n;
  }
  return out;
}

}  // namespace tallowick
